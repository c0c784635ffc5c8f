#include "platform/cdp/window_state.hpp"

namespace velmaris::platform {
namespace {

using namespace std::chrono_literals;

// How long a request may stay unapplied before the reports count again.
constexpr auto request_patience = 2s;

constexpr std::pair<window_state, const char*> names[] = {
  {window_state::normal, "normal"},
  {window_state::minimized, "minimized"},
  {window_state::maximized, "maximized"},
  {window_state::fullscreen, "fullscreen"},
};

} // namespace

const char* window_state_name(window_state state)
{
  for (auto [value, name] : names)
    if (value == state) return name;
  return "normal";
}

std::optional<window_state> parse_window_state(std::string_view name)
{
  for (auto [value, text] : names)
    if (text == name) return value;
  return std::nullopt;
}

void window_state_tracker::reset(window_state state)
{
  current_ = state;
  before_minimized_ = state == window_state::minimized ? window_state::normal : state;
  awaited_.reset();
}

void window_state_tracker::request(window_state state, clock::time_point now)
{
  enter(state);
  awaited_ = state;
  requested_at_ = now;
}

void window_state_tracker::observe(window_state reported, clock::time_point now)
{
  if (awaited_) {
    bool caught_up = reported == *awaited_;
    if (!caught_up && now - requested_at_ < request_patience) return;
    awaited_.reset();
  }
  enter(reported);
}

void window_state_tracker::enter(window_state state)
{
  if (state == window_state::minimized && current_ != window_state::minimized) before_minimized_ = current_;
  current_ = state;
}

} // namespace velmaris::platform
