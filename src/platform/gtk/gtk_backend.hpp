#pragma once
#include "platform/window_backend.hpp"

#include <memory>

namespace velmaris::platform {

// GTK 3 window with a WebKitGTK 4.1 view.
std::unique_ptr<window_backend> make_gtk_backend();

} // namespace velmaris::platform
