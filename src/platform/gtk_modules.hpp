#pragma once
#include "platform/dialog_spec.hpp"
#include "platform/window_backend.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The GTK parts of the platform layer are two modules next to the program,
// loaded only when they are used, so that a program without a GTK window
// never maps their libraries (about 70 for GTK, 170 with WebKitGTK):
//   velmaris-gtk.so     GTK dialogs and the desktop clipboard, for the
//                       Chromium backend on a display;
//   velmaris-webkit.so  the GTK window with its WebKitGTK view.
// Both come from the same build as the program; each answers the interface
// number it was built with, and a module of another build is not used.

namespace velmaris::platform {

// Raise it whenever what crosses between program and module changes: this
// file, window_backend.hpp or dialog_spec.hpp.
inline constexpr int gtk_module_interface = 1;

inline constexpr const char* gtk_desktop_module_name = "velmaris-gtk.so";
inline constexpr const char* webkit_module_name = "velmaris-webkit.so";

// What velmaris-gtk.so offers. Every function runs on the main thread, after
// `init` has answered true.
struct gtk_desktop {
  bool (*init)(); // connects to the display; false when there is none
  std::optional<std::string> (*choose_file)(const dialog_spec& spec);
  bool (*copy_files_to_clipboard)(const std::vector<std::string>& paths);
  std::vector<std::string> (*clipboard_files)();
};

// The desktop module, loaded on first use; null (and logged once) when it
// cannot be loaded.
const gtk_desktop* gtk_desktop_module();

// A new GTK window backend from the WebKit module; null (and logged) when the
// module cannot be loaded.
std::unique_ptr<window_backend> make_webkit_backend();

} // namespace velmaris::platform

// The modules' entry points, looked up by name.
extern "C" {
int velmaris_module_interface();
const velmaris::platform::gtk_desktop* velmaris_gtk_desktop();
velmaris::platform::window_backend* velmaris_make_webkit_backend();
}
