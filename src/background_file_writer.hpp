#pragma once
#include "atomic_write.hpp"
#include "base/digest.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmaris {

// Writes pieces to a file being written (an atomic_file_writer) and takes
// their SHA-256, both on a thread of its own, so that whoever makes the pieces
// (the scanner of a body still arriving) goes on meanwhile: a piece is copied
// into one of a few buffers, and the thread writes and digests full buffers
// in order. The writer is not to be touched by anyone else until finish().
class background_file_writer {
public:
  explicit background_file_writer(atomic_file_writer& writer);
  // Stops the thread; pieces not yet written are dropped (the file is being abandoned).
  ~background_file_writer();
  background_file_writer(const background_file_writer&) = delete;
  background_file_writer& operator=(const background_file_writer&) = delete;

  void put(std::string_view piece);
  // Where the next piece may be made in place: a put() of bytes made there,
  // from its start, hands them on without a copy. Never less than
  // least_room; it moves after each put().
  std::span<char> room() { return {filling_.bytes.get() + filling_.size, buffer_room - filling_.size}; }
  static constexpr std::size_t least_room = 64 * 1024;
  // Waits until every piece was written (or the writer refused one); the
  // SHA-256 of all the pieces, as sha256_hex gives it.
  std::string finish();

private:
  struct buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };
  // A hand-over wakes the thread: 1 MiB buffers wake it 50 times for a
  // 50 MB document, where 256 KiB ones woke it 200 times, in the same time.
  static constexpr std::size_t buffer_room = 1024 * 1024;
  static constexpr std::size_t buffer_count = 4;

  void hand_over();
  void stop(bool drop_waiting);
  void run();

  atomic_file_writer& writer_;
  sha256_stream digest_; // the thread's until it ended
  buffer filling_;               // the caller's
  std::size_t made_ = 1;         // buffers made so far (filling_ is the first)
  std::mutex mutex_;             // guards full_, free_ and stopping_
  std::condition_variable changed_;
  std::deque<buffer> full_;      // waiting for the thread, in order
  std::vector<buffer> free_;
  bool stopping_ = false;        // no more buffers come: the thread ends once full_ is empty
  std::thread thread_;
};

} // namespace velmaris
