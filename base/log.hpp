#pragma once
#include <string_view>

namespace velmaris {

// Writes one line to the standard error stream: the fixed text (which already
// names its area, "[config] …: ") followed by the detail. Lines of concurrent
// writers never interleave. Secrets must never be passed here.
void log_line(std::string_view text, std::string_view detail = {});

} // namespace velmaris
