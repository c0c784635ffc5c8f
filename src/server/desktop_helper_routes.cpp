#include "server/desktop_helper_routes.hpp"

#include "base/ascii_text.hpp"
#include "base/file_read.hpp"
#include "base/utf8.hpp"
#include "base/base64.hpp"
#include "window_requests.hpp"
#include "document_formats.hpp"
#include "platform/desktop_shell.hpp"
#include "prefs_store.hpp"
#include "http/api_input.hpp"

#include <charconv>
#include <filesystem>

namespace velmaris::server {
namespace {

namespace fs = std::filesystem;

bool is_existing_file(const std::string& path)
{
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path_from_utf8(path), ec);
}

response clipboard_answer(host_state& state) { return json_ok({{"paths", request_clipboard_files(state)}}); }

platform::dialog_spec insert_image_dialog_spec()
{
  return {
    .kind = platform::dialog_kind::insert_image,
    .title = "插入图片",
    .filters = {{"图片 (*.png; *.jpg; *.jpeg; *.gif; *.webp; *.bmp; *.svg)",
                 {"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg"}},
                {"所有文件 (*.*)", {"*"}}},
    .proposed_name = {},
  };
}

response pick_image(host_state& state)
{
  auto chosen = request_dialog(state, insert_image_dialog_spec());
  if (!chosen) return json_ok({{"cancelled", true}});
  auto bytes = read_file(path_from_utf8(*chosen), image_size_limit + 1);
  if (!bytes) return json_error(http::status::internal_server_error, "读取图片失败：" + bytes.error());
  if (bytes->size() > image_size_limit) return json_error(http::status::bad_request, "图片过大（上限 30MB）");
  auto name = utf8_of(path_from_utf8(*chosen).filename());
  if (name.empty() || first_invalid_utf8(name)) name = "image";
  nlohmann::ordered_json answer;
  answer["name"] = name;
  answer["path"] = *chosen;
  answer["mime"] = image_mime_type(*chosen);
  answer["base64"] = encode_base64(*bytes);
  return json_response(http::status::ok, answer);
}

// dorvexPath as prefs.json holds it at this moment, never the copy in memory.
std::optional<std::string> dorvex_preference(const fs::path& data_folder)
{
  auto text = read_file(prefs_file(data_folder));
  if (!text) return std::nullopt;
  auto prefs = nlohmann::json::parse(*text, nullptr, false);
  if (!prefs.is_object()) return std::nullopt;
  auto found = prefs.find(dorvex_path_pref);
  if (found == prefs.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

dorvex_places current_dorvex_places(const fs::path& data_folder)
{
  return {
    .preference = dorvex_preference(data_folder),
    .system = platform::program_search_for("dorvex"),
    .markdown_handler = [] { return platform::default_program_for("text/markdown"); },
  };
}

response dorvex_locate(host_state& state, const api_request& req)
{
  auto query = parse_query(req.query);
  if (!query) return query.error();
  auto path = query->find("path");
  if (path == query->end()) return json_error(http::status::bad_request, "缺少 path");
  if (!path_from_utf8(path->second).is_absolute() || !is_existing_file(path->second))
    return json_error(http::status::bad_request, "文件不存在");
  std::optional<std::uint32_t> line;
  if (auto given = query->find("line"); given != query->end()) line = parse_line_number(given->second);

  auto viewer = find_dorvex(current_dorvex_places(state.data_folder));
  if (!viewer)
    return json_ok({{"ok", false},
                    {"error", "未找到 dorvex，可安装后重试或在 prefs.json 设置 dorvexPath"},
                    {"notFound", true}});
  std::vector<std::string> arguments{*viewer, path->second};
  if (line) {
    arguments.emplace_back("--locate");
    arguments.push_back(std::to_string(*line));
  }
  if (auto failure = platform::start_detached(arguments))
    return json_ok({{"ok", false}, {"error", "dorvex 启动失败: " + *failure}, {"notFound", false}});
  return json_ok({{"ok", true}});
}

} // namespace

std::string_view image_mime_type(const std::string& path)
{
  auto extension = lower_extension(path_from_utf8(path));
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "gif") return "image/gif";
  if (extension == "webp") return "image/webp";
  if (extension == "bmp") return "image/bmp";
  if (extension == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

std::optional<std::uint32_t> parse_line_number(std::string_view line)
{
  if (line.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
  if (error != std::errc{} || end != line.data() + line.size()) return std::nullopt;
  return value;
}

std::optional<std::string> find_dorvex(const dorvex_places& places)
{
  const auto& system = places.system;
  if (places.preference && is_existing_file(*places.preference)) return places.preference;
  std::string_view rest = system.search_path;
  for (;;) {
    auto separator = rest.find(system.separator);
    auto folder = rest.substr(0, separator);
    if (system.quoted_folders && folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
      folder = folder.substr(1, folder.size() - 2);
    if (!folder.empty()) {
      for (const auto& name : system.file_names) {
        auto candidate = utf8_of(path_from_utf8(folder) / path_from_utf8(name));
        if (is_existing_file(candidate)) return candidate;
      }
    }
    if (separator == std::string_view::npos) break;
    rest.remove_prefix(separator + 1);
  }
  if (auto handler = places.markdown_handler ? places.markdown_handler() : std::nullopt;
      handler && is_existing_file(*handler)) {
    auto name = ascii_lower(utf8_of(path_from_utf8(*handler).filename()));
    for (const auto& program : system.file_names)
      if (name == ascii_lower(program)) return handler;
  }
  for (const auto& folder : system.install_folders) {
    for (const auto& name : system.file_names) {
      auto candidate = utf8_of(path_from_utf8(folder) / "dorvex" / path_from_utf8(name));
      if (is_existing_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

void add_desktop_helper_routes(router& routes, host_state& state)
{
  using enum http::verb;
  routes.add("/_clipboard-files", get, [&state](const api_request&) { return clipboard_answer(state); });
  routes.add("/_pick-image", get, [&state](const api_request&) { return pick_image(state); });
  routes.add("/_dorvex-locate", get, [&state](const api_request& req) { return dorvex_locate(state, req); });
}

} // namespace velmaris::server
