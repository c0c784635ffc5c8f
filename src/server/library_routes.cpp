#include "server/library_routes.hpp"

#include "base/utf8.hpp"
#include "document_bookkeeping.hpp"
#include "http/api_input.hpp"
#include "shared_stores.hpp"

#include <filesystem>
#include <limits>

namespace velmaris::server {
namespace {

using nlohmann::ordered_json;

// An optional whole number of seconds; the 422 answer for anything else.
std::expected<std::optional<std::int64_t>, response> optional_seconds(const nlohmann::json& body, const char* key)
{
  auto found = body.find(key);
  if (found == body.end() || found->is_null()) return std::optional<std::int64_t>{};
  bool fits = found->is_number_integer() &&
              !(found->is_number_unsigned() && found->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max());
  if (!fits) return std::unexpected(shape_error(std::string(key) + ": invalid type: expected i64"));
  return std::optional(found->get<std::int64_t>());
}

std::expected<std::int64_t, response> require_seconds(const nlohmann::json& body, const char* key)
{
  auto value = optional_seconds(body, key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::unexpected(shape_error(std::string("missing field `") + key + "`"));
  return **value;
}

bool path_exists(const std::string& path)
{
  std::error_code ec;
  return std::filesystem::exists(path_from_utf8(path), ec);
}

std::optional<std::string> parent_folder(const std::optional<std::string>& path)
{
  if (!path) return std::nullopt;
  auto parent = path_from_utf8(*path).parent_path();
  if (parent.empty()) return std::nullopt;
  return utf8_of(parent);
}

response library_view(host_state& state)
{
  state.store_writes.settle();
  auto library = state.library.copy();
  auto current = state.current_document.copy();
  auto folder = parent_folder(current);

  ordered_json view;
  view["current_path"] = current.value_or("");
  view["is_favorite"] = current && has_favorite(library, *current, "file");
  view["is_dir_favorite"] = folder && has_favorite(library, *folder, "dir");
  view["history"] = ordered_json::array();
  for (const auto& entry : library.history)
    view["history"].push_back(
      ordered_json{{"path", entry.path}, {"last_open", entry.last_open}, {"exists", path_exists(entry.path)}});
  view["favorites"] = ordered_json::array();
  for (const auto& entry : library.favorites)
    view["favorites"].push_back(ordered_json{
      {"path", entry.path}, {"added_at", entry.added_at}, {"kind", entry.kind}, {"exists", path_exists(entry.path)}});
  return json_response(http::status::ok, view);
}

response favorite(host_state& state, const api_request& req)
{
  auto path = optional_string(req.json, "path");
  if (!path) return path.error();
  auto kind = optional_string(req.json, "kind");
  if (!kind) return kind.error();

  auto current = state.current_document.copy();
  std::string target;
  std::string target_kind = *kind == "dir" ? "dir" : "file";
  bool is_current = false;
  if (!*path) {
    auto named = target_kind == "dir" ? parent_folder(current) : current;
    if (!named) return json_error(http::status::bad_request, "当前没有打开的文档");
    target = *named;
    is_current = target_kind == "file";
  } else {
    target = **path;
  }

  auto now = seconds_since_epoch();
  state.store_writes.settle();
  struct outcome {
    bool is_favorite;
    std::expected<void, std::string> saved;
  };
  auto done = state.library.with([&](library_data& library) {
    bool added = false;
    auto saved = update_library(state.data_folder, library, [&](library_data& current) {
      if (*path && !*kind)
        remove_favorite(current, target);
      else
        added = toggle_favorite(current, target, target_kind, now);
    });
    return outcome{added, saved};
  });
  if (!done.saved) return json_error(http::status::internal_server_error, "收藏落盘失败：" + done.saved.error());
  return json_ok({{"ok", true}, {"is_favorite", done.is_favorite}, {"is_current", is_current}});
}

response removal_answer(std::size_t removed, const std::expected<void, std::string>& saved)
{
  if (!saved) return json_error(http::status::internal_server_error, "历史落盘失败：" + saved.error());
  return json_ok({{"ok", true}, {"removed", removed}});
}

response remove_history_rows(host_state& state, const api_request& req)
{
  auto path = require_string(req.json, "path");
  if (!path) return path.error();
  auto from = optional_seconds(req.json, "from");
  if (!from) return from.error();
  auto to = optional_seconds(req.json, "to");
  if (!to) return to.error();
  std::size_t removed = 0;
  state.store_writes.settle();
  auto saved = state.library.with([&](library_data& library) {
    return update_library(state.data_folder, library,
                          [&](library_data& current) { removed = remove_history(current, &*path, *from, *to); });
  });
  return removal_answer(removed, saved);
}

response clear_history(host_state& state, const api_request& req)
{
  if (auto object = require_object(req.json); !object) return object.error();
  auto from = require_seconds(req.json, "from");
  if (!from) return from.error();
  auto to = require_seconds(req.json, "to");
  if (!to) return to.error();
  std::size_t removed = 0;
  state.store_writes.settle();
  auto saved = state.library.with([&](library_data& library) {
    return update_library(state.data_folder, library,
                          [&](library_data& current) { removed = remove_history(current, nullptr, *from, *to); });
  });
  return removal_answer(removed, saved);
}

} // namespace

void add_library_routes(router& routes, host_state& state)
{
  using enum http::verb;
  routes.add("/_library", get, [&state](const api_request&) { return library_view(state); });
  routes.add("/_favorite", post, [&state](const api_request& req) { return favorite(state, req); }, {body_kind::json});
  routes.add("/_history/remove", post, [&state](const api_request& req) { return remove_history_rows(state, req); },
             {body_kind::json});
  routes.add("/_history/clear", post, [&state](const api_request& req) { return clear_history(state, req); },
             {body_kind::json});
}

} // namespace velmaris::server
