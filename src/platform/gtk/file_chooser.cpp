#include "platform/gtk/file_chooser.hpp"

#include <cctype>

namespace velmaris::platform {
namespace {

bool is_save_kind(dialog_kind kind) { return kind == dialog_kind::save_as || kind == dialog_kind::export_file; }

// "svg" -> "*.[sS][vV][gG]", so that PHOTO.PNG matches as photo.png does;
// "*" stays "*" (every file).
std::string case_insensitive_pattern(const std::string& extension)
{
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<file_filter>& filters)
{
  for (const auto& wanted : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, wanted.name.c_str());
    for (const auto& extension : wanted.extensions)
      gtk_file_filter_add_pattern(filter, case_insensitive_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter); // the chooser takes the floating reference
  }
}

} // namespace

std::optional<std::string> run_file_chooser(GtkWindow* parent, const dialog_spec& spec)
{
  bool saving = is_save_kind(spec.kind);
  GtkFileChooserNative* dialog =
    gtk_file_chooser_native_new(spec.title.c_str(), parent,
                                saving ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  add_filters(chooser, spec.filters);
  if (saving) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!spec.proposed_name.empty()) gtk_file_chooser_set_current_name(chooser, spec.proposed_name.c_str());
  }

  std::optional<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* path = gtk_file_chooser_get_filename(chooser)) {
      chosen = path;
      g_free(path);
    }
  }
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
  g_object_unref(dialog);
  return chosen;
}

} // namespace velmaris::platform
