#pragma once
#include <cstddef>
#include <string>

namespace velmaris::platform {

// Makes room for `size` bytes in `text` before they are written into it, and
// asks the system to back a room this large with large pages: a document's
// body then costs a few dozen page faults instead of one per 4 KiB, which in
// a virtual machine costs more than receiving the bytes.
void reserve_large_text(std::string& text, std::size_t size);

// The same room, taken from the one that the last large body left (see
// keep_large_text) when that is large enough: its pages are in place already,
// where fresh ones cost a fault and the system's clearing of each page.
void take_large_text(std::string& text, std::size_t size);
// Keeps the room of a text at least `large_text_size` long for the next large body
// (one room at most; a larger one replaces a smaller).
void keep_large_text(std::string&& text);
inline constexpr std::size_t large_text_size = 4 * 1024 * 1024;

} // namespace velmaris::platform
