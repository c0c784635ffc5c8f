#include "base/log.hpp"

#include <cstdio>
#include <string>

namespace velmaris {

void log_line(std::string_view text, std::string_view detail)
{
  std::string line;
  line.reserve(text.size() + detail.size() + 1);
  line.append(text).append(detail).push_back('\n');
  // One write call per line keeps lines of different threads apart.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

} // namespace velmaris
