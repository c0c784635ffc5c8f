#pragma once
#include <cstdint>
#include <string_view>

namespace velmaris {

// This process's id, as other processes and file names see it.
std::uint32_t current_process_id();
// Whether a process of that id runs now (one we may not signal or open counts as running).
bool process_is_alive(std::uint32_t pid);
// Writes bytes to the standard error stream as they are, in one call, so that
// lines of different threads stay apart (on Windows without the C runtime's
// text mode, which would turn each line end into CR LF); nothing when the
// process has no such stream.
void write_standard_error(std::string_view bytes);

} // namespace velmaris
