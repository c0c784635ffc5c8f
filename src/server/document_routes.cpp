#include "server/document_routes.hpp"

#include "base/file_read.hpp"
#include "base64.hpp"
#include "window_requests.hpp"
#include "document_bookkeeping.hpp"
#include "document_formats.hpp"
#include "document_reader.hpp"
#include "platform/file_system.hpp"
#include "server/api_input.hpp"
#include "server/json_scan.hpp"


namespace velmaris::server {
namespace {

std::filesystem::path snapshot_file(const host_state& state) { return state.data_folder / "autosave.json"; }

platform::dialog_spec open_dialog_spec()
{
  std::string label = "思维导图 (";
  std::vector<std::string> extensions;
  for (const auto& format : document_formats()) {
    label.append(extensions.empty() ? "*." : "; *.").append(format.extension);
    extensions.emplace_back(format.extension);
  }
  label += ")";
  return {
    .kind = platform::dialog_kind::open,
    .title = "打开思维导图",
    .filters = {{label, extensions}, {"所有文件 (*.*)", {"*"}}},
    .proposed_name = {},
  };
}

platform::dialog_spec save_as_dialog_spec(const std::string& default_name)
{
  return {
    .kind = platform::dialog_kind::save_as,
    .title = "保存思维导图",
    .filters = {{"思维导图 (*.smm)", {"smm"}}},
    .proposed_name = default_name,
  };
}

response document_answer(const nlohmann::ordered_json& document) { return json_response(http::status::ok, document); }

// The snapshot as stored, with "fileMtime" added when its document exists.
// The stored text is answered as it is, only extended in place, so that a
// large snapshot costs one pass over its bytes and no copy.
response snapshot_answer(std::string stored)
{
  auto outline = scan_json(stored);
  if (!outline) return json_error(http::status::internal_server_error, "快照内容损坏");
  std::optional<std::string> addition;
  if (outline->is_object) {
    const json_member* path_member = nullptr;
    for (const auto& member : outline->members)
      if (member.key == "path") path_member = &member; // the last one counts, as for any JSON reader
    std::optional<std::string> path;
    if (path_member && path_member->value.front() == '"') path = decode_json_string(path_member->value);
    if (auto millis = path ? platform::modified_millis(*path) : std::nullopt)
      addition = (outline->members.empty() ? "\"fileMtime\":" : ",\"fileMtime\":") + std::to_string(*millis);
  }
  // Only white space (or a byte-order mark) lies around the value.
  auto start = static_cast<std::size_t>(outline->value.data() - stored.data());
  auto length = outline->value.size();
  stored.resize(start + length);
  stored.erase(0, start);
  if (addition) stored.insert(stored.size() - 1, *addition);
  response res{http::status::ok, 11};
  res.set(http::field::content_type, "application/json");
  res.body() = std::move(stored);
  res.prepare_payload();
  return res;
}

response open_dialog(host_state& state)
{
  auto chosen = request_dialog(state, open_dialog_spec());
  if (!chosen) return json_ok({{"cancelled", true}});
  auto document = read_document(*chosen);
  if (!document) return json_error(http::status::bad_request, document.error());
  record_document_use(state, *chosen);
  return document_answer(*document);
}

response open_path(host_state& state, const api_request& req)
{
  auto path = require_string(req.json, "path");
  if (!path) return path.error();
  std::error_code ec;
  if (!std::filesystem::exists(*path, ec)) {
    forget_missing_file(state, *path);
    return json_error(http::status::not_found, "文件不存在");
  }
  auto document = read_document(*path);
  if (!document) {
    forget_missing_file(state, *path);
    return json_error(http::status::not_found, document.error());
  }
  record_document_use(state, *path);
  return document_answer(*document);
}

response save(host_state& state, api_request& req)
{
  auto path = take_string(req.json, "path");
  if (!path) return path.error();
  auto content = take_optional_string(req.json, "content");
  if (!content) return content.error();
  auto encoded = take_optional_string(req.json, "contentBase64");
  if (!encoded) return encoded.error();

  std::optional<std::string> decoded;
  if (*encoded) {
    decoded = decode_base64(**encoded);
    if (!decoded) return json_error(http::status::bad_request, "保存数据解码失败");
  }
  std::string_view bytes;
  if (decoded)
    bytes = *decoded;
  else if (*content)
    bytes = **content;
  auto written = atomic_write_file(*path, bytes);
  if (!written) return json_error(http::status::internal_server_error, write_error_text(written.error()));
  record_document_use(state, *path);
  return json_ok({{"ok", true}, {"path", *path}});
}

response save_as(host_state& state, api_request& req)
{
  auto default_name = take_string(req.json, "defaultName");
  if (!default_name) return default_name.error();
  auto content = take_string(req.json, "content");
  if (!content) return content.error();

  auto chosen = request_dialog(state, save_as_dialog_spec(*default_name));
  if (!chosen) return json_ok({{"cancelled", true}});
  auto written = atomic_write_file(*chosen, *content);
  if (!written) return json_error(http::status::internal_server_error, write_error_text(written.error()));
  record_document_use(state, *chosen);
  return json_ok({{"saved", true}, {"path", *chosen}});
}

response read_snapshot(host_state& state)
{
  auto stored = read_file(snapshot_file(state));
  if (!stored) return json_error(http::status::not_found, "无快照");
  return snapshot_answer(std::move(*stored));
}

response store_snapshot(host_state& state, const api_request& req)
{
  auto written = atomic_write_file(snapshot_file(state), req.http.body());
  if (!written) return json_error(http::status::internal_server_error, write_error_text(written.error()));
  return json_ok({{"ok", true}});
}

response delete_snapshot(host_state& state)
{
  std::error_code ignored;
  std::filesystem::remove(snapshot_file(state), ignored);
  return json_ok({{"ok", true}});
}

response set_current(host_state& state, const api_request& req)
{
  auto path = optional_string(req.json, "path");
  if (!path) return path.error();
  std::optional<std::string> current;
  if (*path && !(*path)->empty()) current = canonical_document_path(**path);
  state.current_document.with([&](std::optional<std::string>& value) { value = std::move(current); });
  return json_ok({{"ok", true}});
}

} // namespace

std::string write_error_text(const write_error& error)
{
  return (error.failed_step == write_error::step::create_folder ? "创建目录失败：" : "写入失败：") + error.message;
}

void add_document_routes(router& routes, host_state& state)
{
  using enum http::verb;
  const route_options document_json{body_kind::large_json, document_body_limit};
  routes.add("/_open-dialog", post, [&state](const api_request&) { return open_dialog(state); });
  routes.add("/_open-path", post, [&state](const api_request& req) { return open_path(state, req); }, {body_kind::json});
  routes.add("/_save", post, [&state](api_request& req) { return save(state, req); }, document_json);
  routes.add("/_save-as", post, [&state](api_request& req) { return save_as(state, req); }, document_json);
  routes.add("/_autosave", get, [&state](const api_request&) { return read_snapshot(state); });
  routes.add("/_autosave", post, [&state](const api_request& req) { return store_snapshot(state, req); },
             {body_kind::raw_text, document_body_limit});
  routes.add("/_autosave", http::verb::delete_, [&state](const api_request&) { return delete_snapshot(state); });
  routes.add("/_current", post, [&state](const api_request& req) { return set_current(state, req); }, {body_kind::json});
}

} // namespace velmaris::server
