#include "platform/memory_hints.hpp"

#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace velmaris::platform {

void reserve_large_text(std::string& text, std::size_t size)
{
  text.reserve(size);
  constexpr std::uintptr_t large_page = 2 * 1024 * 1024;
  if (text.capacity() < 2 * large_page) return;
  // Only whole pages of the room can take the advice; the system picks the
  // large pages inside that range that it can.
  auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto begin = (reinterpret_cast<std::uintptr_t>(text.data()) + page - 1) & ~(page - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(text.data()) + text.capacity()) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

namespace {

std::mutex kept_mutex;
std::string kept_room;

} // namespace

void take_large_text(std::string& text, std::size_t size)
{
  if (size >= large_text_size) {
    std::lock_guard lock(kept_mutex);
    if (kept_room.capacity() >= size) {
      text = std::move(kept_room);
      kept_room = std::string();
      text.clear();
      return;
    }
  }
  reserve_large_text(text, size);
}

void keep_large_text(std::string&& text)
{
  if (text.capacity() < large_text_size) return;
  std::string dropped; // freed outside the lock
  {
    std::lock_guard lock(kept_mutex);
    if (text.capacity() <= kept_room.capacity()) return;
    dropped = std::move(kept_room);
    kept_room = std::move(text);
  }
}

} // namespace velmaris::platform
