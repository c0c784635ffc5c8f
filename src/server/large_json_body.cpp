#include "server/large_json_body.hpp"

#include "server/api_input.hpp"
#include "server/json_scan.hpp"
#include "server/router.hpp"

#include <algorithm>
#include <cctype>

namespace velmaris::server {
namespace {

// The object with its string members decoded by the scanner and any other
// member by the general parser; nothing when the text is not a valid object
// (the general parser then gives the exact answer).
std::optional<nlohmann::json> parse_object_quickly(std::string_view text)
{
  auto outline = scan_json(text, true);
  if (!outline || !outline->is_object) return std::nullopt;
  auto object = nlohmann::json::object();
  for (auto& member : outline->members) {
    if (member.text) {
      object[member.key] = std::move(*member.text); // a repeated key keeps its last value, as the parser does
    } else {
      auto value = nlohmann::json::parse(member.value, nullptr, false);
      if (value.is_discarded()) return std::nullopt;
      object[member.key] = std::move(value);
    }
  }
  return object;
}

} // namespace

std::expected<nlohmann::json, response> read_large_json_body(const request& req)
{
  if (!is_json_content_type(req[http::field::content_type]))
    return std::unexpected(
      text_response(http::status::unsupported_media_type, "Expected request with `Content-Type: application/json`"));
  if (auto quick = parse_object_quickly(req.body())) return std::move(*quick);
  try {
    return nlohmann::json::parse(req.body());
  } catch (const nlohmann::json::parse_error& error) {
    return std::unexpected(text_response(http::status::bad_request,
                                         std::string("Failed to parse the request body as JSON: ") + error.what()));
  }
}

std::expected<std::optional<std::string>, response> take_optional_string(nlohmann::json& body, const char* key)
{
  // The shape answers come from api_input; only a usable member is moved out.
  if (!body.is_object()) return optional_string(body, key);
  auto found = body.find(key);
  if (found == body.end() || found->is_null()) return std::optional<std::string>{};
  if (!found->is_string()) return optional_string(body, key);
  return std::optional(std::move(found->get_ref<std::string&>()));
}

std::expected<std::string, response> take_string(nlohmann::json& body, const char* key)
{
  auto taken = take_optional_string(body, key);
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (!*taken) return require_string(body, key); // the "missing field" answer
  return std::move(**taken);
}

} // namespace velmaris::server
