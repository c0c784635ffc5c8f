#include "server/browser_routes.hpp"

#include "base/ascii_text.hpp"
#include "base/utf8.hpp"
#include "document_formats.hpp"
#include "platform/file_system.hpp"
#include "platform/text_case.hpp"
#include "http/api_input.hpp"

#include <algorithm>
#include <filesystem>

namespace velmaris::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

using platform::unicode_lower;

std::optional<fs::path> canonical_folder(const std::string& folder)
{
  std::error_code ec;
  auto canonical = fs::canonical(path_from_utf8(folder), ec);
  if (ec || !fs::is_directory(canonical, ec)) return std::nullopt;
  return canonical;
}

// The folder listed when the page names none: the current document's, then
// the user's profile folder (USERPROFILE, on Linux HOME), then the working folder.
std::string start_folder(const std::optional<std::string>& current)
{
  if (current) {
    auto parent = path_from_utf8(*current).parent_path();
    if (!parent.empty()) return utf8_of(parent);
  }
  if (auto home = platform::home_folder()) return *home;
  std::error_code ec;
  auto working = fs::current_path(ec);
  return ec ? std::string(".") : utf8_of(working);
}

bool skipped_name(const std::string& name)
{
  if (name.starts_with('.')) return true;
  auto lower = ascii_lower(name);
  return lower == "target" || lower == "node_modules" || lower == "__pycache__";
}

bool is_map_file(const std::string& name)
{
  const auto* format = find_document_format(lower_extension(path_from_utf8(name)));
  return format && format->listed;
}

struct listed {
  std::string sort_key;
  std::string name;
  std::string path;
};

void sort_by_name(std::vector<listed>& entries)
{
  std::stable_sort(entries.begin(), entries.end(),
                   [](const listed& a, const listed& b) { return a.sort_key < b.sort_key; });
}

response list_folder(host_state& state, const api_request& req)
{
  auto query = parse_query(req.query);
  if (!query) return query.error();
  auto current = state.current_document.copy();
  auto requested = query->find("dir");
  auto wanted = requested != query->end() && !requested->second.empty() ? requested->second : start_folder(current);
  auto folder = canonical_folder(wanted);
  if (!folder) return json_error(http::status::not_found, "目录不存在");

  std::string current_path;
  if (current) {
    std::error_code ec;
    auto canonical = fs::canonical(path_from_utf8(*current), ec);
    if (!ec) current_path = utf8_of(canonical);
  }

  std::vector<listed> folders, files;
  std::error_code ec;
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = utf8_of(it->path().filename());
    if (skipped_name(name)) continue;
    std::error_code status_ec;
    auto own = it->symlink_status(status_ec);
    bool is_folder = false;
    if (fs::is_symlink(own)) {
      auto target = fs::status(it->path(), status_ec); // a link is followed; an unreadable target counts as a file
      is_folder = !status_ec && fs::is_directory(target);
    } else {
      is_folder = !status_ec && fs::is_directory(own);
    }
    if (!is_folder && !is_map_file(name)) continue;
    (is_folder ? folders : files).push_back({unicode_lower(name), name, utf8_of(*folder / path_from_utf8(name))});
  }
  sort_by_name(folders);
  sort_by_name(files);

  ordered_json answer;
  answer["dir"] = utf8_of(*folder);
  answer["current_path"] = current_path;
  answer["entries"] = ordered_json::array();
  for (const auto* group : {&folders, &files})
    for (const auto& entry : *group)
      answer["entries"].push_back(
        ordered_json{{"name", entry.name}, {"path", entry.path}, {"is_dir", group == &folders}});
  return json_response(http::status::ok, answer);
}

response list_drives()
{
  ordered_json answer;
  answer["entries"] = ordered_json::array();
  for (const auto& [name, path] : platform::volume_roots())
    answer["entries"].push_back(ordered_json{{"name", name}, {"path", path}, {"is_dir", true}});
  return json_response(http::status::ok, answer);
}

bool is_reserved_device_name(std::string_view name)
{
  auto stem = ascii_upper(name.substr(0, name.find('.')));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

std::string escape_xml_attribute(std::string_view text)
{
  std::string out;
  for (char c : text) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    default: out.push_back(c);
    }
  }
  return out;
}

response create_entry(const api_request& req)
{
  auto dir = require_string(req.json, "dir");
  if (!dir) return dir.error();
  auto typed = require_string(req.json, "name");
  if (!typed) return typed.error();
  auto kind = require_string(req.json, "kind");
  if (!kind) return kind.error();

  auto name = usable_new_name(*typed);
  if (!name || (*kind != "dir" && *kind != "file")) return json_error(http::status::bad_request, "名字不合法");
  auto folder = canonical_folder(*dir);
  if (!folder) return json_error(http::status::not_found, "目录不存在");

  std::string final_name = *name;
  if (*kind == "file") {
    const auto* format = find_document_format(lower_extension(path_from_utf8(final_name)));
    if (format && !format->creatable)
      return json_error(http::status::bad_request, "不能新建 ." + std::string(format->extension) + " 文件");
    if (!format) final_name += ".smm";
  }
  auto target = *folder / path_from_utf8(final_name);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) return json_error(http::status::conflict, "同名条目已存在");

  auto created = *kind == "dir" ? platform::create_folder(target)
                                 : platform::create_new_file(target, new_file_template(final_name));
  if (!created) {
    if (created.error().taken) return json_error(http::status::conflict, "同名条目已存在");
    return json_error(http::status::internal_server_error, "创建失败：" + created.error().message);
  }
  return json_ok({{"path", utf8_of(target)}});
}

// The path of an entry a request names: absolute, without `.` or `..`
// segments (which could name a folder above the one meant), ending in a name
// (not the root). A trailing `/` is dropped. 400 otherwise.
std::expected<fs::path, response> entry_path(const std::string& text)
{
  auto refused = [] { return std::unexpected(json_error(http::status::bad_request, "路径不合法")); };
  fs::path given = path_from_utf8(text);
  if (text.find('\0') != std::string::npos || !given.is_absolute()) return refused();
  for (const auto& part : given)
    if (part == "." || part == "..") return refused();
  if (!given.has_filename()) given = given.parent_path();
  if (!given.has_filename()) return refused();
  return given;
}

// The entry itself in its canonical folder; a link is the link, not followed. 404 when missing.
std::expected<fs::path, response> existing_entry(const fs::path& given)
{
  auto folder = canonical_folder(utf8_of(given.parent_path()));
  std::error_code ec;
  if (!folder || !fs::exists(fs::symlink_status(*folder / given.filename(), ec)))
    return std::unexpected(json_error(http::status::not_found, "文件不存在"));
  return *folder / given.filename();
}

response rename_entry(const api_request& req)
{
  auto path = require_string(req.json, "path");
  if (!path) return path.error();
  auto typed = require_string(req.json, "name");
  if (!typed) return typed.error();

  auto given = entry_path(*path);
  if (!given) return given.error();
  auto name = usable_new_name(*typed);
  if (!name) return json_error(http::status::bad_request, "名字不合法");
  auto source = existing_entry(*given);
  if (!source) return source.error();

  std::error_code ec;
  auto final_name = renamed_name(utf8_of(source->filename()), *name, fs::is_directory(fs::status(*source, ec)));
  if (final_name == utf8_of(source->filename())) return json_ok({{"ok", true}, {"path", utf8_of(*source)}});
  auto target = source->parent_path() / path_from_utf8(final_name);
  auto renamed = platform::rename_without_replacing(*source, target);
  if (!renamed) {
    using enum platform::entry_change_error::kind;
    switch (renamed.error().failure) {
    case taken: return json_error(http::status::conflict, "同名条目已存在");
    case missing: return json_error(http::status::not_found, "文件不存在");
    case other: break;
    }
    return json_error(http::status::internal_server_error, "重命名失败：" + renamed.error().message);
  }
  return json_ok({{"ok", true}, {"path", utf8_of(target)}});
}

response trash_entry(const api_request& req)
{
  auto path = require_string(req.json, "path");
  if (!path) return path.error();
  auto given = entry_path(*path);
  if (!given) return given.error();
  auto entry = existing_entry(*given);
  if (!entry) return entry.error();
  auto trashed = platform::move_to_trash(*entry);
  if (!trashed) {
    if (trashed.error().failure == platform::entry_change_error::kind::missing)
      return json_error(http::status::not_found, "文件不存在");
    return json_error(http::status::internal_server_error, "无法移到回收站：" + trashed.error().message);
  }
  return json_ok({{"ok", true}});
}

} // namespace

std::string renamed_name(std::string_view old_name, std::string_view new_name, bool is_folder)
{
  std::string final_name(new_name);
  if (is_folder) return final_name;
  auto extension = utf8_of(path_from_utf8(old_name).extension());
  if (!extension.empty() && lower_extension(path_from_utf8(new_name)) != lower_extension(path_from_utf8(old_name)))
    final_name += extension;
  return final_name;
}

std::optional<std::string> usable_new_name(std::string_view typed)
{
  if (first_invalid_utf8(typed)) return std::nullopt;
  auto name = trim_unicode_space(typed);
  if (name.empty() || name.size() > 200) return std::nullopt;
  if (name == "." || name == ".." || name.starts_with('.') || name.ends_with('.') || name.ends_with(' '))
    return std::nullopt;
  constexpr std::string_view forbidden = "\"*/:<>?\\|";
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || forbidden.find(c) != std::string_view::npos) return std::nullopt;
  if (is_reserved_device_name(name)) return std::nullopt;
  return std::string(name);
}

std::string new_file_template(std::string_view final_name)
{
  auto lower = unicode_lower(final_name);
  std::string stem(final_name.substr(0, final_name.find('.')));
  if (stem.empty()) stem = "中心主题";
  if (lower.ends_with(".md")) return {};
  if (lower.ends_with(".mm"))
    return "<map version=\"1.0.1\">\n  <node TEXT=\"" + escape_xml_attribute(stem) + "\"/>\n</map>\n";
  return "{\n  \"data\": {\n    \"text\": " + nlohmann::json(stem).dump() + "\n  },\n  \"children\": []\n}";
}

void add_browser_routes(router& routes, host_state& state)
{
  using enum http::verb;
  routes.add("/_files", get, [&state](const api_request& req) { return list_folder(state, req); });
  routes.add("/_drives", get, [](const api_request&) { return list_drives(); });
  routes.add("/_fscreate", post, [](const api_request& req) { return create_entry(req); }, {body_kind::json});
  routes.add("/_fsrename", post, [](const api_request& req) { return rename_entry(req); }, {body_kind::json});
  routes.add("/_fsdelete", post, [](const api_request& req) { return trash_entry(req); }, {body_kind::json});
}

} // namespace velmaris::server
