#pragma once
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velmaris::server {

namespace http = boost::beast::http;
using request = http::request<http::string_body>;
using response = http::response<http::string_body>;

inline constexpr std::size_t default_body_limit = 2 * 1024 * 1024;
inline constexpr std::size_t document_body_limit = 64 * 1024 * 1024;

// A bare status with no body.
response empty_response(http::status status);
// "text/plain; charset=utf-8" with the given text.
response text_response(http::status status, std::string_view text);
// "application/json" with the serialised value.
response json_response(http::status status, const nlohmann::json& body);
response json_response(http::status status, const nlohmann::ordered_json& body);
// 200 with the JSON value.
response json_ok(const nlohmann::json& body);
// The failure shape of the program's handlers: { "error": message }.
response json_error(http::status status, std::string_view message);

} // namespace velmaris::server
