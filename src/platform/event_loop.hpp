#pragma once
#include "platform/dialog_spec.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmaris::platform {

// The handle through which other threads reach the window thread.
class event_loop {
public:
  virtual ~event_loop() = default;
  // Runs `task` on the window thread, in posting order; false once the loop has ended.
  virtual bool post(std::function<void()> task) = 0;
  // Window thread only: shows a modal file dialog; nothing when cancelled.
  virtual std::optional<std::string> run_dialog(const dialog_spec& spec) = 0;
  // Window thread only: the file paths the clipboard holds as a copied file list.
  virtual std::vector<std::string> clipboard_files() = 0;
};

} // namespace velmaris::platform
