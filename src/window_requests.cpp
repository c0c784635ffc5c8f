#include "window_requests.hpp"

#include <functional>
#include <future>

namespace velmaris {
namespace {

// Runs `ask` on the window thread and waits; `fallback` when the loop has
// ended or dropped the task without running it.
template <typename T>
T ask_window_thread(host_state& state, std::function<T(platform::event_loop&)> ask, T fallback)
{
  auto loop = state.event_loop.copy();
  if (!loop) return fallback;
  auto reply = std::make_shared<std::promise<T>>();
  auto answer = reply->get_future();
  if (!loop->post([loop, ask = std::move(ask), reply] { reply->set_value(ask(*loop)); })) return fallback;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fallback;
  }
}

} // namespace

std::optional<std::string> request_dialog(host_state& state, const platform::dialog_spec& spec)
{
  return ask_window_thread<std::optional<std::string>>(
    state, [spec](platform::event_loop& loop) { return loop.run_dialog(spec); }, std::nullopt);
}

std::vector<std::string> request_clipboard_files(host_state& state)
{
  return ask_window_thread<std::vector<std::string>>(
    state, [](platform::event_loop& loop) { return loop.clipboard_files(); }, {});
}

} // namespace velmaris
