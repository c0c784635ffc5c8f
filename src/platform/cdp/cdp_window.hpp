#pragma once
#include "platform/cdp/cdp_client.hpp"
#include "platform/cdp/window_state.hpp"
#include "platform/window_backend.hpp"

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace velmaris::platform {

// The browser window around the page, driven through the Browser domain: its
// place at start-up, its state and its geometry. Sizes the browser gives are
// logical pixels of the window; the host's are physical pixels of the view.
class cdp_window {
public:
  // Until placed, requests are only remembered.
  explicit cdp_window(window_state initial);

  // Start-up: finds the page's window and gives the view the saved (or
  // default) size, the window the saved position, then the saved state.
  // Measures against the blank page the browser starts with.
  void place(cdp_client& client, const window_setup& setup, const std::string& target_id,
             const std::string& session_id);

  void request(window_state state);
  // Learns the window's real state and bounds, then calls `done`.
  void refresh(std::function<void()> done);

  window_state state() const { return state_.current(); }
  window_state state_before_minimized() const { return state_.before_minimized(); }
  // The view's size and the window's position when last seen in the normal state.
  frame_geometry geometry();

private:
  void note_bounds(const nlohmann::json& bounds);

  cdp_client* client_ = nullptr;
  int window_id_ = 0;
  window_state_tracker state_;
  double scale_ = 1.0;  // physical pixels per logical pixel
  int frame_width_ = 0; // window size minus view size, logical pixels
  int frame_height_ = 0;
  nlohmann::json normal_bounds_;
};

} // namespace velmaris::platform
