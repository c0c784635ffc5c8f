#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace velmaris {

// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

} // namespace velmaris
