#pragma once
#include "app_config.hpp"
#include "platform/window_backend.hpp"

namespace velmaris {

// How the saved configuration places the new window.
platform::window_setup restored_window(const app_config& config);

// The close routine's geometry rules: a maximized window only records that; a
// normal one records its size and position when the position is plausible; a
// full-screen one changes nothing.
void record_closing_geometry(app_config& config, bool maximized, bool fullscreen, const platform::frame_geometry& frame);

} // namespace velmaris
