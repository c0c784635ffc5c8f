#include "platform/gtk/clipboard_files.hpp"

#include <gtk/gtk.h>
#include <optional>
#include <string_view>
#include <utility>

namespace velmaris::platform {
namespace {

constexpr const char* uri_list_target = "text/uri-list";
constexpr const char* copied_files_target = "x-special/gnome-copied-files";

enum target_info : guint { uri_list_info, copied_files_info };

// What the clipboard hands out while we own it; freed when it is replaced.
struct clipboard_payload {
  std::string uri_list;     // one URI per line, CRLF-terminated
  std::string copied_files; // "copy", then one URI per line
};

void on_clipboard_get(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data)
{
  auto* payload = static_cast<clipboard_payload*>(data);
  const std::string& text = info == uri_list_info ? payload->uri_list : payload->copied_files;
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
}

void on_clipboard_clear(GtkClipboard*, gpointer data) { delete static_cast<clipboard_payload*>(data); }

std::optional<std::string> file_uri(const std::string& path)
{
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return std::nullopt;
  std::string out(uri);
  g_free(uri);
  return out;
}

void append_local_path(std::vector<std::string>& paths, const char* uri)
{
  if (gchar* path = g_filename_from_uri(uri, nullptr, nullptr)) {
    paths.emplace_back(path);
    g_free(path);
  }
}

// x-special/gnome-copied-files: the first line says "copy" or "cut", each
// further line is one URI.
std::vector<std::string> paths_from_copied_files(std::string_view text)
{
  std::vector<std::string> paths;
  bool first = true;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string line(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!std::exchange(first, false) && !line.empty()) append_local_path(paths, line.c_str());
  }
  return paths;
}

} // namespace

bool set_clipboard_files(const std::vector<std::string>& paths)
{
  if (paths.empty()) return false;
  auto* payload = new clipboard_payload{.uri_list = {}, .copied_files = "copy"};
  for (const auto& path : paths) {
    auto uri = file_uri(path);
    if (!uri) {
      delete payload;
      return false;
    }
    payload->uri_list += *uri + "\r\n";
    payload->copied_files += "\n" + *uri;
  }

  static const GtkTargetEntry targets[] = {
    {const_cast<gchar*>(uri_list_target), 0, uri_list_info},
    {const_cast<gchar*>(copied_files_target), 0, copied_files_info},
  };
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), on_clipboard_get, on_clipboard_clear,
                                   payload)) {
    delete payload; // refused: GTK keeps no reference to it
    return false;
  }
  gtk_clipboard_set_can_store(clipboard, targets, G_N_ELEMENTS(targets));
  return true;
}

std::vector<std::string> read_clipboard_files()
{
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  std::vector<std::string> paths;
  if (gchar** uris = gtk_clipboard_wait_for_uris(clipboard)) {
    for (gchar** uri = uris; *uri; ++uri) append_local_path(paths, *uri);
    g_strfreev(uris);
  }
  if (!paths.empty()) return paths;

  GtkSelectionData* selection = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string(copied_files_target));
  if (!selection) return paths;
  gint length = 0;
  const guchar* data = gtk_selection_data_get_data_with_length(selection, &length);
  if (data && length > 0) paths = paths_from_copied_files({reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)});
  gtk_selection_data_free(selection);
  return paths;
}

} // namespace velmaris::platform
