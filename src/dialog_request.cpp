#include "dialog_request.hpp"

#include <future>

namespace velmaris {

std::optional<std::string> request_dialog(host_state& state, const platform::dialog_spec& spec)
{
  auto loop = state.event_loop.copy();
  if (!loop) return std::nullopt;
  auto reply = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = reply->get_future();
  bool posted = loop->post([loop, spec, reply] { reply->set_value(loop->run_dialog(spec)); });
  if (!posted) return std::nullopt;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt; // the task was dropped without an answer
  }
}

} // namespace velmaris
