#pragma once
#include <string>
#include <string_view>

namespace velmaris {

// JSON text made safe inside a script: U+2028 and U+2029 become \u2028 and \u2029.
std::string escape_line_separators(std::string_view json_text);

} // namespace velmaris
