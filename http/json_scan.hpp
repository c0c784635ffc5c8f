#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmaris::server {

// A fast, validating look at JSON text that builds no tree: large documents
// (saved maps, hot-exit snapshots) pass through it at memory speed, where a
// full parse would cost most of the request's time.

struct json_member {
  std::string key;                 // decoded
  std::string_view value;          // the member's value as it stands in the text
  std::optional<std::string> text; // a string value decoded, when scan_json was asked for it
};

struct json_outline {
  std::string_view value;           // the whole value, without surrounding white space
  bool is_object = false;
  std::vector<json_member> members; // the top-level members in text order, for an object
};

// Nothing when the text is not exactly one JSON value (RFC 8259, an optional
// UTF-8 byte-order mark before it, as the JSON reader of the router accepts):
// strings must be valid UTF-8 without raw control characters, and \u escapes
// must pair their surrogates.
// With `decode_strings`, the string values of the top-level members are
// decoded in the same pass (json_member::text).
std::optional<json_outline> scan_json(std::string_view text, bool decode_strings = false);

// The text of a JSON string literal (quotes included) decoded; nothing when invalid.
std::optional<std::string> decode_json_string(std::string_view literal);

// Decodes a string literal that scan_json accepted (a member's value) without
// building the text: long runs without escapes go to `put` as they stand in
// the literal, the rest in pieces of a small buffer, all in order. False when
// `put` refused a piece or the literal is not a string.
bool decode_json_string_pieces(std::string_view literal, const std::function<bool(std::string_view)>& put);

} // namespace velmaris::server
