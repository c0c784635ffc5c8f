#pragma once
#include "host_state.hpp"
#include "platform/dialog_spec.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velmaris {

// What a handler thread asks of the window thread, waiting for the answer.

// Shows the dialog and gives the chosen path. Nothing when cancelled or when
// the event loop has ended.
std::optional<std::string> request_dialog(host_state& state, const platform::dialog_spec& spec);

// The file paths the clipboard holds as a copied file list; none when the
// event loop has ended.
std::vector<std::string> request_clipboard_files(host_state& state);

} // namespace velmaris
