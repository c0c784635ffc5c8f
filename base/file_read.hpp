#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>

namespace velmaris {

inline constexpr std::size_t whole_file = std::numeric_limits<std::size_t>::max();

// The bytes of a file from its start, at most `limit` of them (a caller that
// must notice an oversized file asks for one byte more than it accepts); the
// error is the system's text ("No such file or directory", "Is a directory").
// The file is read in one pass into a string sized by the file, with a little
// room to spare for what a caller appends.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path, std::size_t limit = whole_file);

} // namespace velmaris
