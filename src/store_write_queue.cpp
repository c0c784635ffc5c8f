#include "store_write_queue.hpp"

#include "base/log.hpp"

#include <exception>

namespace velmaris {

store_write_queue::~store_write_queue()
{
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void store_write_queue::add(std::function<void()> write)
{
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(write));
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  }
  changed_.notify_all();
}

void store_write_queue::settle()
{
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queued_.empty() && !writing_; });
}

void store_write_queue::run()
{
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
    if (queued_.empty()) return; // stopping, with everything written
    auto write = std::move(queued_.front());
    queued_.pop_front();
    writing_ = true;
    lock.unlock();
    try {
      write();
    } catch (const std::exception& error) {
      log_line("[store] ", error.what());
    }
    lock.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

} // namespace velmaris
