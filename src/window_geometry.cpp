#include "window_geometry.hpp"

namespace velmaris {
namespace {

bool plausible_coordinate(std::int32_t value) { return value >= 1 && value <= 9999; }

} // namespace

platform::window_setup restored_window(const app_config& config)
{
  platform::window_setup setup;
  setup.maximized = config.window_maximized;
  if (!config.window_maximized && config.window_width != 0 && config.window_height != 0)
    setup.client_size = std::pair{config.window_width, config.window_height};
  if (!config.window_maximized && plausible_coordinate(config.window_x) && plausible_coordinate(config.window_y))
    setup.position = std::pair{config.window_x, config.window_y};
  return setup;
}

void record_closing_geometry(app_config& config, bool maximized, bool fullscreen, const platform::frame_geometry& frame)
{
  if (fullscreen) return;
  if (maximized) {
    config.window_maximized = true;
    return;
  }
  if (plausible_coordinate(frame.x) && plausible_coordinate(frame.y)) {
    config.window_width = frame.client_width;
    config.window_height = frame.client_height;
    config.window_x = frame.x;
    config.window_y = frame.y;
  }
  config.window_maximized = false;
}

} // namespace velmaris
