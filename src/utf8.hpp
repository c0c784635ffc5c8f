#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmaris {

// Index of the first byte that does not start a valid UTF-8 sequence, or nothing.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// Every invalid sequence (its maximal broken prefix) replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

} // namespace velmaris
