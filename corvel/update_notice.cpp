#include "corvel/update_notice.hpp"

#include "corvel/version_compare.hpp"
#include "text_file.hpp"

#include <nlohmann/json.hpp>

namespace corvel {

std::string stored_update_notice_json(const kit_config& config)
{
  auto text = velmaris::read_text_file(config.state_file);
  if (!text) return "null";
  auto state = nlohmann::json::parse(*text, nullptr, false);
  if (!state.is_object()) return "null";
  auto version = state.value("update_available_version", nlohmann::json());
  auto url = state.value("update_url", nlohmann::json());
  if (!version.is_string() || !url.is_string()) return "null";
  auto version_text = version.get<std::string>();
  if (version_text.empty() || !is_newer_version(config.version, version_text)) return "null";
  nlohmann::ordered_json notice{{"version", version_text}, {"url", url.get<std::string>()}};
  return notice.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace corvel
