/*
 * Builds the HTTP/1.1 responses (version 11) that handlers return. Each sets its content type and
 * body, then calls prepare_payload so the body-length headers match the body.
 */
#include "http/http_types.hpp"

namespace velmaris::server {
namespace {

template <typename Json>
response make_json(http::status status, const Json& body)
{
  response res{status, 11};
  res.set(http::field::content_type, "application/json");
  // The JSON is dumped compactly with an indent of -1 and ASCII escaping off. Invalid UTF-8 in
  // strings is replaced with U+FFFD instead of making dump throw.
  res.body() = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  res.prepare_payload();
  return res;
}

} // namespace

response empty_response(http::status status)
{
  response res{status, 11};
  res.prepare_payload();
  return res;
}

response text_response(http::status status, std::string_view text)
{
  response res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::string(text);
  res.prepare_payload();
  return res;
}

response json_response(http::status status, const nlohmann::json& body) { return make_json(status, body); }
response json_response(http::status status, const nlohmann::ordered_json& body) { return make_json(status, body); }
response json_ok(const nlohmann::json& body) { return make_json(http::status::ok, body); }

response json_error(http::status status, std::string_view message)
{
  // The message becomes the single "error" member, dumped through the same compact writer as other
  // JSON bodies.
  return make_json(status, nlohmann::json{{"error", message}});
}

} // namespace velmaris::server
