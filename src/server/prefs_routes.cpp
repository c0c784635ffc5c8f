#include "server/prefs_routes.hpp"

#include "prefs_store.hpp"
#include "shared_stores.hpp"

namespace velmaris::server {
namespace {

response read_prefs(host_state& state) { return json_ok(state.prefs.copy()); }

response merge_posted_prefs(host_state& state, const api_request& req)
{
  if (!req.json.is_object()) return json_error(http::status::bad_request, "偏好必须是 JSON 对象");
  // One lock over merge and write, so that concurrent posts reach the file one after the other.
  auto saved = state.prefs.with([&](nlohmann::json& prefs) {
    // The file's content comes first, so a dorvexPath set there by hand while
    // the program runs survives the write.
    return update_prefs(state.data_folder, prefs, [&](nlohmann::json& current) { merge_prefs(current, req.json); });
  });
  if (!saved) return json_error(http::status::internal_server_error, "偏好保存失败：" + saved.error());
  return json_ok({{"ok", true}});
}

response recent_files(host_state& state)
{
  state.store_writes.settle();
  auto recent = state.config.with([](const app_config& config) { return config.recent_files; });
  return json_ok({{"recent_files", recent}});
}

} // namespace

void add_prefs_routes(router& routes, host_state& state)
{
  using enum http::verb;
  routes.add("/_prefs", get, [&state](const api_request&) { return read_prefs(state); });
  routes.add("/_prefs", post, [&state](const api_request& req) { return merge_posted_prefs(state, req); },
             {body_kind::json});
  routes.add("/_config", get, [&state](const api_request&) { return recent_files(state); });
}

} // namespace velmaris::server
