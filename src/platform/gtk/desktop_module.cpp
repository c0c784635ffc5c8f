// Entry points of velmaris-gtk.so: the GTK dialogs and desktop clipboard that
// the Chromium backend uses on a display.
#include "platform/gtk/clipboard_files.hpp"
#include "platform/gtk/file_chooser.hpp"
#include "platform/gtk_modules.hpp"

namespace {

using namespace velmaris::platform;

bool init_gtk() { return gtk_init_check(nullptr, nullptr); }

std::optional<std::string> choose_file(const dialog_spec& spec) { return run_file_chooser(nullptr, spec); }

constexpr gtk_desktop desktop{
  .init = init_gtk,
  .choose_file = choose_file,
  .copy_files_to_clipboard = set_clipboard_files,
  .clipboard_files = read_clipboard_files,
};

} // namespace

extern "C" {
__attribute__((visibility("default"))) int velmaris_module_interface() { return gtk_module_interface; }
__attribute__((visibility("default"))) const gtk_desktop* velmaris_gtk_desktop() { return &desktop; }
}
