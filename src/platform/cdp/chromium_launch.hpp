#pragma once
#include "platform/window_backend.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmaris::platform {

// How the browser is started: headless (no display, or hidden for tests) or
// as an app window.
struct chromium_mode {
  bool headless = true;
  bool as_root = false;
};

// The browser's command line after the executable: the profile, the DevTools
// pipe (and port, for tests), the quiet flags this machine needs, the window's
// size and place, and the blank first page the host navigates from.
std::vector<std::string> chromium_arguments(const window_setup& window, const view_setup& view, chromium_mode mode);

// VELMARIS_CHROMIUM, else Debian's Chromium.
std::string chromium_executable();

// A started browser: its process and the host's ends of the DevTools pipe.
struct chromium_process {
  pid_t pid = -1;
  int to_browser = -1;   // the host writes commands here (the browser's fd 3)
  int from_browser = -1; // the host reads answers and events here (the browser's fd 4)
};

// Starts the browser so that it dies with the host. Its own output goes to
// `log_file` (appended), not to the host's standard error.
std::expected<chromium_process, std::string> launch_chromium(const std::string& executable,
                                                              const std::vector<std::string>& arguments,
                                                              const std::filesystem::path& log_file);

} // namespace velmaris::platform
