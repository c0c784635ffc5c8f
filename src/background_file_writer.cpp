#include "background_file_writer.hpp"

#include <algorithm>
#include <cstring>

namespace velmaris {

background_file_writer::background_file_writer(atomic_file_writer& writer)
  : writer_(writer), filling_{std::make_unique<char[]>(buffer_room), 0}
{
  thread_ = std::thread([this] { run(); });
}

background_file_writer::~background_file_writer() { stop(true); }

void background_file_writer::put(std::string_view piece)
{
  if (piece.data() == filling_.bytes.get() + filling_.size && piece.size() <= buffer_room - filling_.size) {
    // Made in the room already.
    filling_.size += piece.size();
    if (buffer_room - filling_.size < least_room) hand_over();
    return;
  }
  while (!piece.empty()) {
    std::size_t size = std::min(buffer_room - filling_.size, piece.size());
    std::memcpy(filling_.bytes.get() + filling_.size, piece.data(), size);
    filling_.size += size;
    piece.remove_prefix(size);
    if (buffer_room - filling_.size < least_room) hand_over();
  }
}

// The full buffer goes to the thread; the next one is a free one, or a new
// one while there are fewer than buffer_count, else the first the thread frees.
void background_file_writer::hand_over()
{
  buffer next;
  {
    std::unique_lock lock(mutex_);
    full_.push_back(std::move(filling_));
    changed_.notify_all();
    if (free_.empty() && made_ == buffer_count) changed_.wait(lock, [this] { return !free_.empty(); });
    if (!free_.empty()) {
      next = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (!next.bytes) {
    next.bytes = std::make_unique<char[]>(buffer_room);
    ++made_;
  }
  filling_ = std::move(next);
}

std::string background_file_writer::finish()
{
  if (filling_.size != 0) {
    std::lock_guard lock(mutex_);
    full_.push_back(std::move(filling_));
  }
  stop(false);
  return digest_.hex();
}

void background_file_writer::stop(bool drop_waiting)
{
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    if (drop_waiting) full_.clear();
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void background_file_writer::run()
{
  for (;;) {
    buffer next;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !full_.empty() || stopping_; });
      if (full_.empty()) return;
      next = std::move(full_.front());
      full_.pop_front();
    }
    std::string_view bytes(next.bytes.get(), next.size);
    digest_.add(bytes);
    writer_.write(bytes); // a refused write stays in the writer's failure()
    next.size = 0;
    {
      std::lock_guard lock(mutex_);
      free_.push_back(std::move(next));
    }
    changed_.notify_all();
  }
}

} // namespace velmaris
