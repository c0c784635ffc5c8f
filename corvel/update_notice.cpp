#include "corvel/update_notice.hpp"

#include "corvel/store.hpp"
#include "corvel/version_compare.hpp"

#include <nlohmann/json.hpp>

namespace corvel {

std::string stored_update_notice_json(const kit_config& config)
{
  auto state = read_store_file(config.state_file);
  const auto& version = state.update_available_version;
  if (version.empty() || !is_newer_version(config.version, version)) return "null";
  nlohmann::ordered_json notice{{"version", version}, {"url", state.update_url}};
  return notice.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace corvel
