#pragma once
#include "host_state.hpp"
#include "platform/event_loop.hpp"
#include "platform/scripted_dialogs.hpp"
#include "platform/window_backend.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
  // The close routine: saves the window geometry and ends the event loop
  // (once); the host then stops in its written order.
  void close_application();

private:
  // The page's messages: a bare verb ("win-close") or a verb with a colon and
  // an argument ("openfile:<path>"), keyed by the verb with its colon.
  using message_handler = void (page_bridge::*)(std::string_view argument);
  struct message_route {
    std::string_view key;
    message_handler handle;
  };

  void on_page_message(const std::string& message);
  void on_close_requested(bool page_alive);
  void on_state_event();
  void on_external_navigation(const std::string& url);

  void on_ui_ready(std::string_view);
  void on_minimize(std::string_view);
  void on_maximize(std::string_view);
  void on_fullscreen(std::string_view);
  void on_close(std::string_view);
  void on_drag(std::string_view);
  void on_external(std::string_view url);
  void on_open_file(std::string_view path);
  void on_reveal(std::string_view path);
  void on_copy_files(std::string_view paths);
  void on_update_install(std::string_view path);
  static const message_route* find_route(std::string_view message);

  void on_page_ready();
  void on_window_state_changed();
  void show_window();
  void toggle_maximized();
  void toggle_fullscreen();
  void leave_fullscreen();
  void push_window_state();
  void post_after(std::chrono::milliseconds delay, void (page_bridge::*step)());

  host_state& state_;
  platform::window_backend& backend_;
  bool test_hidden_;
  std::optional<std::string> initial_payload_;
  std::optional<platform::scripted_dialogs> scripted_dialogs_;
  // Window-state flags, touched only on the window thread.
  bool maximized_ = false;
  bool fullscreen_ = false;
  bool closing_ = false;
  std::optional<std::pair<bool, bool>> last_pushed_;
};

} // namespace velmaris
