#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velmaris {

// Only A–Z and a–z change; every other byte (UTF-8 included) stays as it is.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Removes ASCII white space (space, tab, CR, LF, VT, FF) at both ends.
std::string_view trim_ascii_space(std::string_view text);

// The bytes behind %XX escapes (a '+' is a space where `plus_is_space`, as in
// a query string); nothing for a malformed escape. The result is not checked
// for UTF-8.
std::optional<std::string> percent_decoded(std::string_view text, bool plus_is_space);

} // namespace velmaris
