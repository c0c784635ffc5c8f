#include "server/placeholders.hpp"

#include <array>
#include <utility>

namespace velmaris::server {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

} // namespace

std::string fill_placeholders(std::string_view text, const placeholder_values& values)
{
  const std::array<std::pair<std::string_view, const std::string*>, 5> order{{
    {"__APP_VERSION__", &values.app_version},
    {"__DEVICE_ID__", &values.device_id},
    {"__USAGE_COUNT__", &values.usage_count},
    {"__IS_PORTABLE__", &values.is_portable},
    {"__HAS_UPDATE_JSON__", &values.has_update_json},
  }};
  std::string out(text);
  for (const auto& [name, value] : order) out = replace_all(std::move(out), name, *value);
  return out;
}

} // namespace velmaris::server
