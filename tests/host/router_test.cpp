#include "server/asset_routes.hpp"
#include "http/router.hpp"

#include <gtest/gtest.h>

using namespace velmaris::server;

namespace {

request make_request(http::verb method, std::string target, std::string body = {}, std::string content_type = {})
{
  request req{method, target, 11};
  if (!content_type.empty()) req.set(http::field::content_type, content_type);
  req.body() = std::move(body);
  req.prepare_payload();
  return req;
}

router sample_routes()
{
  router routes;
  routes.add("/_echo", http::verb::post, [](const api_request& req) { return json_ok(req.json); },
             {body_kind::json});
  routes.add("/_raw", http::verb::post, [](const api_request& req) { return text_response(http::status::ok, req.http.body()); },
             {body_kind::raw_text, document_body_limit});
  routes.add("/_query", http::verb::get, [](const api_request& req) { return text_response(http::status::ok, req.query); });
  add_asset_routes(routes, [] { return placeholder_values{"1.0.9", "id", "5", "true", "null"}; });
  return routes;
}

} // namespace

TEST(router, answers_table)
{
  auto routes = sample_routes();
  const struct {
    const char* name;
    request req;
    http::status status;
    std::string body_start;
  } cases[] = {
    {"unknown path", make_request(http::verb::get, "/nothing"), http::status::not_found, ""},
    {"unknown method", make_request(http::verb::post, "/_query"), http::status::method_not_allowed, ""},
    {"json route", make_request(http::verb::post, "/_echo", R"({"a":1})", "application/json"), http::status::ok, R"({"a":1})"},
    {"json with charset", make_request(http::verb::post, "/_echo", "[]", "Application/JSON; charset=utf-8"), http::status::ok, "[]"},
    {"json without content type", make_request(http::verb::post, "/_echo", "{}"), http::status::unsupported_media_type,
     "Expected request with `Content-Type: application/json`"},
    {"json that does not parse", make_request(http::verb::post, "/_echo", "{", "application/json"), http::status::bad_request,
     "Failed to parse the request body as JSON: "},
    {"raw text", make_request(http::verb::post, "/_raw", "snapshot"), http::status::ok, "snapshot"},
    {"raw text not UTF-8", make_request(http::verb::post, "/_raw", "a\xff"), http::status::bad_request,
     "Request body didn't contain valid UTF-8: "},
    {"query is passed on", make_request(http::verb::get, "/_query?a=1&b=2"), http::status::ok, "a=1&b=2"},
    {"a module of the bundle is not served", make_request(http::verb::get, "/app/01-core.js"), http::status::not_found, ""},
    {"bare app folder", make_request(http::verb::get, "/app/"), http::status::not_found, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = routes.handle(c.req);
    EXPECT_EQ(res.result(), c.status);
    EXPECT_TRUE(res.body().starts_with(c.body_start)) << res.body().substr(0, 200);
    if (c.body_start.empty()) {
      EXPECT_TRUE(res.body().empty());
    }
  }
}

TEST(router, body_limits_follow_the_route)
{
  auto routes = sample_routes();
  EXPECT_EQ(routes.body_limit("/_raw", http::verb::post), document_body_limit);
  EXPECT_EQ(routes.body_limit("/_echo?x=1", http::verb::post), default_body_limit);
  EXPECT_EQ(routes.body_limit("/nothing", http::verb::post), default_body_limit);
}

TEST(asset_routes, headers_and_placeholders)
{
  auto routes = sample_routes();
  const struct {
    const char* target;
    const char* content_type;
    const char* cache_control;
  } cases[] = {
    {"/", "text/html; charset=utf-8", nullptr},
    {"/app.css", "text/css; charset=utf-8", "no-cache"},
    {"/app/app.js", "text/javascript; charset=utf-8", "no-cache"},
    {"/lib/simple-mind-map.js", "text/javascript; charset=utf-8", "no-cache"},
    {"/lib/simple-mind-map.css", "text/css; charset=utf-8", "no-cache"},
    {"/lib/themes.js", "text/javascript; charset=utf-8", "no-cache"},
    {"/lib/s9.js", "text/javascript; charset=utf-8", "no-cache"},
    {"/lib/viewer.js", "text/javascript; charset=utf-8", "no-cache"},
    {"/lib/formats.js", "text/javascript; charset=utf-8", "no-cache"},
    {"/lib/map-reader.js", "text/javascript; charset=utf-8", "no-cache"},
    {"/lib/map-reader-worker.js", "text/javascript; charset=utf-8", "no-cache"},
    {"/lib/poline-picker-0.13.1.min.js", "text/javascript; charset=utf-8", "no-cache"},
    {"/icon.png", "image/png", nullptr},
    {"/corvel.js", "application/javascript; charset=utf-8", nullptr},
    {"/corvel.css", "text/css; charset=utf-8", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto res = routes.handle(make_request(http::verb::get, c.target));
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res[http::field::content_type], c.content_type);
    EXPECT_EQ(res.count(http::field::cache_control), c.cache_control ? 1u : 0u);
    if (c.cache_control) {
      EXPECT_EQ(res[http::field::cache_control], c.cache_control);
    }
    EXPECT_FALSE(res.body().empty());
  }
  EXPECT_EQ(routes.handle(make_request(http::verb::get, "/lib/map-reader-worker.js"))["Content-Security-Policy"],
            "default-src 'none'");
  auto page = routes.handle(make_request(http::verb::get, "/")).body();
  EXPECT_NE(page.find(R"({"version":"1.0.9","deviceId":"id","usageCount":5,"portable":true,"update":null})"), std::string::npos);
  EXPECT_EQ(page.find("__PAGE_CONFIG__"), std::string::npos);
  auto icon = routes.handle(make_request(http::verb::get, "/icon.png")).body();
  EXPECT_TRUE(icon.starts_with("\x89PNG\r\n\x1a\n"));
}
