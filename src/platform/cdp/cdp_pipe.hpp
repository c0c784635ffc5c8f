#pragma once
#include <chrono>
#include <deque>
#include <string>
#include <string_view>

namespace velmaris::platform {

// The DevTools pipe: NUL-terminated JSON texts, written whole to one file
// descriptor and read from another (non-blocking). Owns both descriptors.
class cdp_pipe {
public:
  cdp_pipe(int to_browser, int from_browser);
  cdp_pipe(const cdp_pipe&) = delete;
  cdp_pipe& operator=(const cdp_pipe&) = delete;
  ~cdp_pipe();

  int read_fd() const { return from_browser_; }

  // Writes one message; false once the browser's end is closed.
  bool send(std::string_view text);

  enum class read_status { more, would_block, closed };
  // Reads what is available without waiting and splits it into messages.
  read_status read_available();
  // Waits up to `timeout` for the descriptor to become readable, then reads.
  read_status read_waiting(std::chrono::milliseconds timeout);

  // Complete messages read so far, oldest first.
  std::deque<std::string>& messages() { return messages_; }
  bool closed() const { return closed_; }

private:
  int to_browser_;
  int from_browser_;
  bool closed_ = false;
  std::string partial_;
  std::deque<std::string> messages_;
};

} // namespace velmaris::platform
