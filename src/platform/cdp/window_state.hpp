#pragma once
#include <chrono>
#include <optional>
#include <string_view>

namespace velmaris::platform {

enum class window_state { normal, minimized, maximized, fullscreen };

// The DevTools names: "normal", "minimized", "maximized", "fullscreen".
const char* window_state_name(window_state state);
std::optional<window_state> parse_window_state(std::string_view name);

// The window's state as the host sees it. A request counts at once, although
// the browser (and the window manager behind it) applies it later; what the
// browser reports is taken over only once it has caught up with the last
// request, or when that request has gone unanswered for a while (refused).
class window_state_tracker {
public:
  using clock = std::chrono::steady_clock;

  void reset(window_state state);
  void request(window_state state, clock::time_point now = clock::now());
  void observe(window_state reported, clock::time_point now = clock::now());

  window_state current() const { return current_; }
  // What a minimized window returns to.
  window_state before_minimized() const { return before_minimized_; }

private:
  void enter(window_state state);

  window_state current_ = window_state::normal;
  window_state before_minimized_ = window_state::normal;
  std::optional<window_state> awaited_;
  clock::time_point requested_at_;
};

} // namespace velmaris::platform
