#pragma once
#include "server/http_types.hpp"

#include <expected>

namespace velmaris::server {

// The JSON body of a route that takes whole documents (save, save as,
// export). The routes register with body_kind::none and read their body
// here: the answers are the router's own (415 without the JSON content type,
// 400 with the parser's message), but the large string members are decoded in
// one pass instead of through the general parser, which would take several
// times as long as writing the file.
std::expected<nlohmann::json, response> read_large_json_body(const request& req);

// As require_string and optional_string of api_input, with the same 422
// answers, but the member's text is moved out of the body, not copied.
std::expected<std::string, response> take_string(nlohmann::json& body, const char* key);
std::expected<std::optional<std::string>, response> take_optional_string(nlohmann::json& body, const char* key);

} // namespace velmaris::server
