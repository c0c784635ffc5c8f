#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace corvel {

// Removes white space (the Unicode White_Space characters) at both ends.
std::string_view trim_text(std::string_view text);
// The number of Unicode characters of valid UTF-8 text.
std::size_t count_characters(std::string_view text);
// The first `count` characters of valid UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count);

} // namespace corvel
