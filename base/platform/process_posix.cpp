#include "base/platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <unistd.h>

namespace velmaris {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool process_is_alive(std::uint32_t pid)
{
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void write_standard_error(std::string_view bytes)
{
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

} // namespace velmaris
