#pragma once
#include "http/http_types.hpp"

#include <expected>
#include <optional>
#include <string_view>

namespace velmaris::server {

// A whole document's JSON object (save, save as, export) with its string
// members decoded in one pass by the scanner instead of through the general
// parser, which would take several times as long as writing the file.
// Nothing when the text is not a valid object: the router then answers with
// the general parser's message.
std::optional<nlohmann::json> parse_large_json_object(std::string_view text);

} // namespace velmaris::server
