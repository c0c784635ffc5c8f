#include "server/asset_routes.hpp"

#include "server/embedded_assets.hpp"

namespace velmaris::server {
namespace {

constexpr std::string_view script_type = "text/javascript; charset=utf-8";
constexpr std::string_view css_type = "text/css; charset=utf-8";

struct static_asset {
  std::string_view route;
  std::string_view name;
  std::string_view content_type;
  bool no_cache;
  // A worker's script brings its own policy (the page's does not reach it).
  std::string_view policy = {};
};

// The map reader's worker only decodes and parses what the page hands it:
// it may load nothing and connect nowhere.
constexpr std::string_view worker_policy = "default-src 'none'";

constexpr static_asset static_assets[] = {
  {"/app.css", "app.css", css_type, true},
  {"/app/app.js", "app/app.js", script_type, true},
  {"/lib/simple-mind-map.js", "lib/simple-mind-map.js", script_type, true},
  {"/lib/simple-mind-map.css", "lib/simple-mind-map.css", css_type, true},
  {"/lib/themes.js", "lib/themes.js", script_type, true},
  {"/lib/s9.js", "lib/s9.js", script_type, true},
  {"/lib/viewer.js", "lib/viewer.js", script_type, true},
  {"/lib/formats.js", "lib/formats.js", script_type, true},
  {"/lib/map-reader.js", "lib/map-reader.js", script_type, true},
  {"/lib/map-reader-worker.js", "lib/map-reader-worker.js", script_type, true, worker_policy},
  {"/lib/poline-picker-0.13.1.min.js", "lib/poline-picker-0.13.1.min.js", script_type, true},
  {"/lib/purify.min.js", "lib/purify.min.js", script_type, true},
  {"/icon.png", "icon.png", "image/png", false},
  {"/corvel.js", "corvel.js", "application/javascript; charset=utf-8", false},
  {"/corvel.css", "corvel.css", css_type, false},
};

response asset_response(std::string body, std::string_view content_type, bool no_cache)
{
  response res{http::status::ok, 11};
  res.set(http::field::content_type, content_type);
  if (no_cache) res.set(http::field::cache_control, "no-cache");
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

std::string_view required_asset(std::string_view name)
{
  auto found = find_asset(name);
  if (!found) throw std::logic_error("asset missing from the build: " + std::string(name));
  return *found;
}

} // namespace

std::optional<std::string_view> find_asset(std::string_view name)
{
  for (const auto& asset : embedded_assets())
    if (asset.name == name) return asset.bytes;
  return std::nullopt;
}

void add_asset_routes(router& routes, std::function<placeholder_values()> values)
{
  auto page = required_asset("index.html");
  routes.add("/", http::verb::get, [page, values](const api_request&) {
    return asset_response(fill_placeholders(page, values()), "text/html; charset=utf-8", false);
  });

  for (const auto& asset : static_assets) {
    auto bytes = required_asset(asset.name);
    routes.add(std::string(asset.route), http::verb::get, [bytes, asset](const api_request&) {
      auto res = asset_response(std::string(bytes), asset.content_type, asset.no_cache);
      if (!asset.policy.empty()) res.set("Content-Security-Policy", asset.policy);
      return res;
    });
  }
}

} // namespace velmaris::server
