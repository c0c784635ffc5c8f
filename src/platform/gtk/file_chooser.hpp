#pragma once
#include "platform/dialog_spec.hpp"

#include <gtk/gtk.h>
#include <optional>
#include <string>

namespace velmaris::platform {

// Shows the desktop's file chooser with the request's title, filters and
// proposed name, modal to `parent` (which may be null), and answers the chosen
// local path; nothing when cancelled. Runs a nested main loop: call it only on
// the thread that initialised GTK.
std::optional<std::string> run_file_chooser(GtkWindow* parent, const dialog_spec& spec);

} // namespace velmaris::platform
