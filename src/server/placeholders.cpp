#include "server/placeholders.hpp"

#include <nlohmann/json.hpp>

#include <charconv>

namespace velmaris::server {
namespace {

constexpr std::string_view config_marker = "__PAGE_CONFIG__";

long long usage_count_of(std::string_view text)
{
  long long count = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  return error == std::errc{} && end == text.data() + text.size() ? count : 0;
}

// The stored release is trusted to be JSON, but a damaged one must not stop the page.
nlohmann::ordered_json update_of(std::string_view json_text)
{
  auto parsed = nlohmann::ordered_json::parse(json_text, nullptr, false);
  return parsed.is_discarded() ? nlohmann::ordered_json(nullptr) : parsed;
}

// JSON text with '<', '>' and '&' written as \u escapes, which only occur
// inside strings, so the text cannot close the element it stands in.
std::string escape_markup(const std::string& json_text)
{
  std::string out;
  out.reserve(json_text.size());
  for (char c : json_text) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

} // namespace

std::string page_config_json(const placeholder_values& values)
{
  nlohmann::ordered_json config{
    {"version", values.app_version},
    {"deviceId", values.device_id},
    {"usageCount", usage_count_of(values.usage_count)},
    {"portable", values.is_portable == "true"},
    {"update", update_of(values.has_update_json)},
  };
  return escape_markup(config.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string fill_placeholders(std::string_view text, const placeholder_values& values)
{
  std::string out(text);
  auto at = out.find(config_marker);
  if (at != std::string::npos) out.replace(at, config_marker.size(), page_config_json(values));
  return out;
}

} // namespace velmaris::server
