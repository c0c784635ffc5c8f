/*
 * Reads endpoint input and turns each failure into a ready-made answer: 422 for a JSON body of the
 * wrong shape, 400 for a bad query string. The take_ functions move a string member out of the
 * body instead of copying it. On any error they hand off to the copying readers, so the wording of
 * the answers is the same for both.
 */
#include "http/api_input.hpp"

#include "base/ascii_text.hpp"
#include "base/utf8.hpp"

namespace velmaris::server {
namespace {

// A query's text decoded; nothing for a malformed escape or text that is not UTF-8.
std::optional<std::string> percent_decode(std::string_view text)
{
  auto out = percent_decoded(text, true);
  // A malformed escape and decoded text that is not valid UTF-8 both give nothing.
  if (!out || first_invalid_utf8(*out)) return std::nullopt;
  return out;
}

} // namespace

response shape_error(std::string_view message)
{
  return text_response(http::status::unprocessable_entity,
                       std::string("Failed to deserialize the JSON body into the target type: ") += message);
}

std::expected<nlohmann::json, response> require_object(const nlohmann::json& body)
{
  if (!body.is_object()) return std::unexpected(shape_error("invalid type: expected a JSON object"));
  return body;
}

std::expected<std::string, response> require_string(const nlohmann::json& body, const char* key)
{
  if (!body.is_object()) return std::unexpected(shape_error("invalid type: expected a JSON object"));
  auto found = body.find(key);
  // A member set to null counts as missing, not as a wrong type.
  if (found == body.end() || found->is_null()) return std::unexpected(shape_error(std::string("missing field `") + key + "`"));
  if (!found->is_string())
    return std::unexpected(shape_error(std::string(key) + ": invalid type: expected a string"));
  return found->get<std::string>();
}

std::expected<std::optional<std::string>, response> optional_string(const nlohmann::json& body, const char* key)
{
  if (!body.is_object()) return std::unexpected(shape_error("invalid type: expected a JSON object"));
  auto found = body.find(key);
  // Absent and null both give an empty optional, not an error.
  if (found == body.end() || found->is_null()) return std::optional<std::string>{};
  if (!found->is_string())
    return std::unexpected(shape_error(std::string(key) + ": invalid type: expected a string"));
  return std::optional(found->get<std::string>());
}

std::expected<std::optional<std::string>, response> take_optional_string(nlohmann::json& body, const char* key)
{
  // The shape answers come from api_input; only a usable member is moved out.
  if (!body.is_object()) return optional_string(body, key);
  auto found = body.find(key);
  if (found == body.end() || found->is_null()) return std::optional<std::string>{};
  // The body is left as it is, and optional_string builds the "expected a string" answer.
  if (!found->is_string()) return optional_string(body, key);
  // The member stays in the body but now holds a moved-from string, so the body must not be read
  // for this key again.
  return std::optional(std::move(found->get_ref<std::string&>()));
}

std::expected<std::string, response> take_string(nlohmann::json& body, const char* key)
{
  auto taken = take_optional_string(body, key);
  if (!taken) return std::unexpected(std::move(taken.error()));
  // An empty optional here means the member was absent or null. A body that is not an object has
  // already failed above.
  if (!*taken) return require_string(body, key); // the "missing field" answer
  return std::move(**taken);
}

response query_error(std::string_view message)
{
  return text_response(http::status::bad_request, std::string("Failed to deserialize query string: ") += message);
}

std::expected<query_map, response> parse_query(std::string_view query)
{
  query_map params;
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // Empty pairs are skipped, so "a=1&&b=2" and a trailing '&' are accepted.
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto key = percent_decode(pair.substr(0, eq));
    // A pair without '=' gets an empty value, so "flag" maps to "".
    auto value = percent_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!key || !value) return std::unexpected(query_error("invalid percent-encoding"));
    // A repeated key keeps its last value: "a=1&a=2" gives a="2".
    params.insert_or_assign(std::move(*key), std::move(*value));
  }
  return params;
}

} // namespace velmaris::server
