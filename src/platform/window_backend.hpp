#pragma once
#include "platform/dialog_spec.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmaris::platform {

struct rgba {
  std::uint8_t r, g, b, a;
};

struct window_setup {
  std::string title;               // "Velmaris"
  rgba background;                 // also the view's background
  std::string icon_png;            // PNG bytes of the window icon
  bool maximized = false;          // created maximized (platform default size)
  std::optional<std::pair<std::uint32_t, std::uint32_t>> client_size; // physical pixels; else 1280 x 800 logical
  std::optional<std::pair<std::int32_t, std::int32_t>> position;      // outer frame, physical; else platform's choice
  int min_width = 900;             // logical pixels
  int min_height = 560;
};

struct launch_cookie {
  std::string name;  // velmaris_launch
  std::string value; // the per-launch token
  std::string host;  // 127.0.0.1
  std::uint16_t port = 0;
};

struct view_setup {
  std::filesystem::path profile_folder; // WebView2/instances/<pid> in the data folder
  std::string start_url;                // http://127.0.0.1:<port>/
  std::string origin;                   // http://127.0.0.1:<port>, the only origin allowed to post messages
  std::string creation_script;          // runs before any page script in every document
  launch_cookie cookie;                 // set through the view's cookie store before the start page loads
  std::string remote_debug_port;        // VELMARIS_REMOTE_DEBUG, empty when unset
  bool test_hidden = false;             // VELMARIS_TEST_HIDDEN: never show the window
};

struct frame_geometry {
  std::uint32_t client_width = 0;  // physical pixels
  std::uint32_t client_height = 0;
  std::int32_t x = 0;              // outer frame, physical screen pixels
  std::int32_t y = 0;
};

// What the backend reports, always on the window thread.
struct window_events {
  std::function<void(const std::string&)> on_page_message; // a string the page posted through window.ipc
  std::function<void(bool page_alive)> on_close_requested;  // the window manager asked to close
  std::function<void()> on_state_event;                     // resized, or focus gained or lost
  std::function<void(const std::string&)> on_external_navigation; // an http(s) link the view refused to follow
};

// One window with its embedded view. Every method except post() and
// post_after() runs on the window thread; the backend delivers window_events there too.
class window_backend {
public:
  virtual ~window_backend() = default;

  // Optional, before create(): starts what takes the view long to get ready
  // (for `cdp`, the browser process), so that it comes up while the host
  // finishes its own start-up. Only the profile folder, the remote debug
  // port and test_hidden of `view` are used here; create() takes the rest.
  virtual void start_early(const window_setup& window, const view_setup& view) { (void)window, (void)view; }
  // Creates the hidden window and the view, then starts loading the start page.
  virtual void create(const window_setup& window, const view_setup& view, window_events events) = 0;
  // Runs the event loop; returns once quit() was called or the loop ended by itself.
  virtual void run() = 0;
  // Ends the event loop. A window of its own is hidden at once; the window
  // and the view (for `cdp`, the browser) go when the backend is destroyed.
  virtual void quit() = 0;
  // Any thread: queues a task for the window thread; false once the loop has ended.
  virtual bool post(std::function<void()> task) = 0;
  // Any thread: the same after `delay`, on a timer of the event loop.
  virtual bool post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  virtual void show_and_focus() = 0;
  virtual void minimize() = 0;
  virtual void set_maximized(bool maximized) = 0;
  virtual void set_fullscreen(bool fullscreen) = 0;
  virtual bool is_maximized() = 0;
  virtual bool is_fullscreen() = 0;
  virtual void begin_move_drag() = 0;
  virtual frame_geometry geometry() = 0;
  virtual void evaluate_script(const std::string& script) = 0;

  // Modal native file dialog owned by the window; nothing when cancelled.
  virtual std::optional<std::string> run_file_dialog(const dialog_spec& spec) = 0;

  // The desktop clipboard's file list.
  virtual bool copy_files_to_clipboard(const std::vector<std::string>& paths) = 0;
  virtual std::vector<std::string> clipboard_files() = 0;
};

// Whether a window system is reachable (DISPLAY or WAYLAND_DISPLAY set).
bool has_display();

// The only place that picks a backend: `cdp` when VELMARIS_REMOTE_DEBUG is set
// or there is no display, else `gtk`.
std::unique_ptr<window_backend> make_window_backend();

} // namespace velmaris::platform
