#include "http/large_json_body.hpp"

#include "http/json_scan.hpp"

namespace velmaris::server {

std::optional<nlohmann::json> parse_large_json_object(std::string_view text)
{
  auto outline = scan_json(text, true);
  if (!outline || !outline->is_object) return std::nullopt;
  auto object = nlohmann::json::object();
  for (auto& member : outline->members) {
    if (member.text) {
      object[member.key] = std::move(*member.text); // a repeated key keeps its last value, as the parser does
    } else {
      auto value = nlohmann::json::parse(member.value, nullptr, false);
      if (value.is_discarded()) return std::nullopt;
      object[member.key] = std::move(value);
    }
  }
  return object;
}

} // namespace velmaris::server
