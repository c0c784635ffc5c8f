#pragma once
#include <cstdint>

namespace velmaris {

// Whether a process of that id runs now (one we may not signal counts as running).
bool process_is_alive(std::uint32_t pid);

} // namespace velmaris
