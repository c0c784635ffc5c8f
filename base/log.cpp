#include "base/log.hpp"

#include "base/platform/process.hpp"

#include <string>

namespace velmaris {

void log_line(std::string_view text, std::string_view detail)
{
  std::string line;
  line.reserve(text.size() + detail.size() + 1);
  line.append(text).append(detail).push_back('\n');
  write_standard_error(line);
}

} // namespace velmaris
