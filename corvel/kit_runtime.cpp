#include "corvel/kit_runtime.hpp"

#include <chrono>

namespace corvel {

std::uint64_t system_seconds()
{
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

} // namespace corvel
