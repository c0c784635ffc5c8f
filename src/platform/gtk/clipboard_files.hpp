#pragma once
#include <string>
#include <vector>

namespace velmaris::platform {

// Puts `paths` on the desktop clipboard as a copied file list
// (text/uri-list and x-special/gnome-copied-files), the way a file manager's
// Copy does. False when a path is not absolute or the clipboard refuses.
// Call it only on the thread that initialised GTK; other programs are served
// the list while that thread runs the default main context.
bool set_clipboard_files(const std::vector<std::string>& paths);

// The local paths of the file list the clipboard holds; empty when it holds
// none. Waits for the clipboard's owner in a nested main loop: call it only
// on the thread that initialised GTK.
std::vector<std::string> read_clipboard_files();

} // namespace velmaris::platform
