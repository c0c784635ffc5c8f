#pragma once
#include <string>
#include <string_view>

namespace velmaris {

// Only A–Z and a–z change; every other byte (UTF-8 included) stays as it is.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Removes ASCII white space (space, tab, CR, LF, VT, FF) at both ends.
std::string_view trim_ascii_space(std::string_view text);

} // namespace velmaris
