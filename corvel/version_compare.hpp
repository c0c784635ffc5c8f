#pragma once
#include <string_view>

namespace corvel {

// Whether `candidate` is newer than `current`: the first three dot-separated
// pieces compared as unsigned numbers (a non-number or missing piece is 0).
bool is_newer_version(std::string_view current, std::string_view candidate);

} // namespace corvel
