#include "platform/cdp/cdp_pipe.hpp"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace velmaris::platform {

cdp_pipe::cdp_pipe(int to_browser, int from_browser) : to_browser_(to_browser), from_browser_(from_browser) {}

cdp_pipe::~cdp_pipe()
{
  ::close(to_browser_);
  ::close(from_browser_);
}

bool cdp_pipe::send(std::string_view text)
{
  if (closed_) return false;
  std::string framed(text);
  framed.push_back('\0');
  std::string_view rest = framed;
  while (!rest.empty()) {
    ssize_t written = ::write(to_browser_, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      closed_ = true; // EPIPE: the browser is gone
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

cdp_pipe::read_status cdp_pipe::read_available()
{
  char buffer[64 * 1024];
  read_status status = read_status::would_block;
  for (;;) {
    ssize_t got = ::read(from_browser_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {
      closed_ = true;
      status = read_status::closed;
      break;
    }
    status = read_status::more;
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    for (auto end = chunk.find('\0'); end != std::string_view::npos; end = chunk.find('\0')) {
      partial_.append(chunk.substr(0, end));
      messages_.push_back(std::move(partial_));
      partial_.clear();
      chunk.remove_prefix(end + 1);
    }
    partial_.append(chunk);
  }
  return status;
}

cdp_pipe::read_status cdp_pipe::read_waiting(std::chrono::milliseconds timeout)
{
  if (closed_) return read_status::closed;
  pollfd watched{.fd = from_browser_, .events = POLLIN};
  int ready = ::poll(&watched, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return read_status::would_block; // timeout, or EINTR: the caller loops on its deadline
  return read_available();
}

} // namespace velmaris::platform
