#pragma once
#include "host_state.hpp"
#include "platform/event_loop.hpp"
#include "platform/scripted_dialogs.hpp"
#include "platform/window_backend.hpp"

#include <memory>
#include <optional>
#include <string>

namespace velmaris {

// The host's side of the window: the page's messages, the calls into the
// page, the window-state flags, dialogs and the close routine. Everything
// except post() runs on the window thread.
class page_bridge : public platform::event_loop, public std::enable_shared_from_this<page_bridge> {
public:
  page_bridge(host_state& state, platform::window_backend& backend, bool test_hidden,
              std::optional<std::string> initial_payload);

  platform::window_events events();

  bool post(std::function<void()> task) override;
  std::optional<std::string> run_dialog(const platform::dialog_spec& spec) override;
  std::vector<std::string> clipboard_files() override;

  // Shows the window 3 seconds from now unless the page was faster.
  void start_show_fallback();
  // Saves the window geometry and ends the process with status 0.
  [[noreturn]] void close_application();

private:
  void on_page_message(const std::string& message);
  void on_close_requested(bool page_alive);
  void on_state_event();
  void on_external_navigation(const std::string& url);

  void on_page_ready();
  void on_window_state_changed();
  void show_window();
  void toggle_maximized();
  void toggle_fullscreen();
  void leave_fullscreen();
  void push_window_state();
  void open_local_path(const std::string& link);
  void reveal_local_path(const std::string& path);
  void copy_files(const std::string& paths);

  host_state& state_;
  platform::window_backend& backend_;
  bool test_hidden_;
  std::optional<std::string> initial_payload_;
  std::optional<platform::scripted_dialogs> scripted_dialogs_;
  // Window-state flags, touched only on the window thread.
  bool maximized_ = false;
  bool fullscreen_ = false;
  std::optional<std::pair<bool, bool>> last_pushed_;
};

} // namespace velmaris
