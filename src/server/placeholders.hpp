#pragma once
#include <string>
#include <string_view>

namespace velmaris::server {

// The values filled into the page and its scripts, computed for each request.
struct placeholder_values {
  std::string app_version;
  std::string device_id;
  std::string usage_count;
  std::string is_portable;      // "true" or "false"
  std::string has_update_json;  // already escaped for a single-quoted string
};

std::string fill_placeholders(std::string_view text, const placeholder_values& values);

} // namespace velmaris::server
