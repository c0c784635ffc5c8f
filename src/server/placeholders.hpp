#pragma once
#include <string>
#include <string_view>

namespace velmaris::server {

// What the host tells the page when it serves it, computed for each request.
struct placeholder_values {
  std::string app_version;
  std::string device_id;
  std::string usage_count;      // decimal digits
  std::string is_portable;      // "true" or "false"
  std::string has_update_json;  // the stored release as JSON, or "null"
};

// The page's configuration as one JSON object, {"version", "deviceId",
// "usageCount", "portable", "update"}, written so that it can stand inside a
// <script> element: no '<', '>' or '&' appears in it.
std::string page_config_json(const placeholder_values& values);

// Fills the page's configuration in for the marker __PAGE_CONFIG__.
std::string fill_placeholders(std::string_view text, const placeholder_values& values);

} // namespace velmaris::server
