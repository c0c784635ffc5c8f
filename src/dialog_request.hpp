#pragma once
#include "host_state.hpp"
#include "platform/dialog_spec.hpp"

#include <optional>
#include <string>

namespace velmaris {

// From a handler thread: shows the dialog on the window thread and waits for
// the chosen path. Nothing when cancelled or when the event loop has ended.
std::optional<std::string> request_dialog(host_state& state, const platform::dialog_spec& spec);

} // namespace velmaris
