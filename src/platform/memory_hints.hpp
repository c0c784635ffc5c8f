#pragma once
#include <cstddef>
#include <string>

namespace velmaris::platform {

// Makes room for `size` bytes in `text` before they are written into it, and
// asks the system to back a room this large with large pages: a document's
// body then costs a few dozen page faults instead of one per 4 KiB, which in
// a virtual machine costs more than receiving the bytes.
void reserve_large_text(std::string& text, std::size_t size);

} // namespace velmaris::platform
