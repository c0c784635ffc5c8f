#include "platform/cdp/cdp_backend.hpp"
#include "platform/gtk_modules.hpp"
#include "platform/window_backend.hpp"

#include <cstdlib>

namespace velmaris::platform {

bool has_display()
{
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

std::unique_ptr<window_backend> make_window_backend()
{
  if (std::getenv("VELMARIS_REMOTE_DEBUG") || !has_display()) return make_cdp_backend();
  if (auto window = make_webkit_backend()) return window;
  return make_cdp_backend(); // without the WebKit module Chromium shows the page instead
}

} // namespace velmaris::platform
