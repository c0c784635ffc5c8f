#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velmaris {

// Writes of the shared stores that a request leaves for after its answer:
// each store's write ends with two flushes to disk, which cost more than
// saving a small document, and nothing of the answer depends on them. They
// run one after the other, in the order given, on a thread of their own.
// Whoever reads or changes those stores afterwards calls settle() first, so
// that nothing reads them before a write that was due, nor writes in front of
// one. What is still queued when the queue goes is written before it goes.
class store_write_queue {
public:
  store_write_queue() = default;
  store_write_queue(const store_write_queue&) = delete;
  store_write_queue& operator=(const store_write_queue&) = delete;
  ~store_write_queue();

  void add(std::function<void()> write);
  // Returns once every write added before has been done.
  void settle();

private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queued_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread worker_; // started with the first write
};

} // namespace velmaris
