#pragma once
#include "http/http_types.hpp"

#include <expected>
#include <map>
#include <optional>
#include <string>

namespace velmaris::server {

// 422: the JSON body does not have the shape the endpoint needs.
response shape_error(std::string_view message);

// The members of a JSON body as an endpoint reads them; each failure is the
// 422 answer naming the member.
std::expected<nlohmann::json, response> require_object(const nlohmann::json& body);
std::expected<std::string, response> require_string(const nlohmann::json& body, const char* key);
std::expected<std::optional<std::string>, response> optional_string(const nlohmann::json& body, const char* key);

// As require_string and optional_string, with the same 422
// answers, but the member's text is moved out of the body, not copied.
std::expected<std::string, response> take_string(nlohmann::json& body, const char* key);
std::expected<std::optional<std::string>, response> take_optional_string(nlohmann::json& body, const char* key);

// The query string's parameters, percent-decoded ('+' is a space). A
// malformed escape or text that is not UTF-8 gives the 400 answer.
using query_map = std::map<std::string, std::string, std::less<>>;
std::expected<query_map, response> parse_query(std::string_view query);
// 400 for a query that lacks a required parameter or has an unusable value.
response query_error(std::string_view message);

} // namespace velmaris::server
