#pragma once
#include "http/http_types.hpp"
#include "http/json_scan.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmaris::server {

class json_body_watcher;

// What a route's handler receives once the server has admitted the body.
struct api_request {
  const request& http;
  std::string_view path;  // the target without its query
  std::string_view query; // the text after '?', possibly empty
  nlohmann::json json;    // the parsed body of a JSON route, else null; a handler may move members out
  std::optional<json_outline> outline; // the checked object of a large_json_outline route (then json is null)
  json_body_watcher* watched = nullptr; // what read the body as it arrived, for a route that asked for that
};

using handler = std::function<response(api_request&)>;

enum class body_kind {
  none,     // the body is not read by the handler
  json,     // requires Content-Type: application/json and a JSON body
  large_json, // as json, for whole documents: large string members are decoded in one pass
  large_json_outline, // as large_json, but an object is only checked and outlined, its values not decoded
  raw_text, // any content type; the body must be UTF-8
};

struct route_options {
  body_kind body = body_kind::none;
  std::size_t body_limit = default_body_limit;
  // For a large_json_outline route: makes what reads a JSON body as it arrives.
  std::function<std::unique_ptr<json_body_watcher>()> watch = {};
};

// The route table of exact paths. Unknown paths answer 404 and unknown methods
// on a known path 405, both without a body.
class router {
public:
  void add(std::string path, http::verb method, handler fn, route_options options = {});

  // The body limit that applies before the body is read.
  std::size_t body_limit(std::string_view target, http::verb method) const;
  // What reads the body of a request with this header as it arrives, when its route asks for that.
  std::unique_ptr<json_body_watcher> watch_body(const request& header) const;
  // Runs the whole request: routing, body admission and the handler. `watched`
  // read the body as it arrived (see watch_body).
  response handle(const request& req, json_body_watcher* watched = nullptr) const;

private:
  struct route {
    handler fn;
    route_options options;
  };
  using method_table = std::map<http::verb, route>;
  const method_table* find(std::string_view path) const;
  const route* find(std::string_view path, http::verb method) const;

  std::map<std::string, method_table, std::less<>> exact_;
};

// Whether a Content-Type header names JSON (parameters and letter case aside).
bool is_json_content_type(std::string_view value);

// Splits a request target into its path and query.
std::pair<std::string_view, std::string_view> split_target(std::string_view target);

} // namespace velmaris::server
