#include "corvel/kit_config.hpp"

#include "app_version.hpp"

#include <cstdlib>
#include <string_view>

namespace corvel {
namespace {

constexpr std::string_view download_server = "https://download.velmaris.app";
constexpr std::string_view web_site = "https://velmaris.app";
constexpr std::string_view feedback_server = "https://feedback.velmaris.app";

std::string_view trim(std::string_view text)
{
  constexpr std::string_view blanks = " \t\r\n\v\f";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

std::optional<std::string> usable_mock_base(const char* value)
{
  if (!value) return std::nullopt;
  auto base = trim(value);
  while (base.ends_with('/')) base.remove_suffix(1);
  if (!base.starts_with("http://") && !base.starts_with("https://")) return std::nullopt;
  return std::string(base);
}

kit_config make_kit_config(const std::filesystem::path& data_folder)
{
  kit_config config;
  config.app_id = "velmaris";
  config.app_name = "Velmaris";
  config.version = std::string(velmaris::app_version);
  config.feedback_endpoint = std::string(feedback_server) + "/feedback/device";
  config.download_page_url = std::string(web_site) + "/download.html";
  config.update_folder = data_folder / "update";
  config.state_file = data_folder / "corvel-state.json";
  if (auto base = usable_mock_base(std::getenv("VELMARIS_UPDATE_MOCK_BASE"))) {
    config.manifest_url = *base + "/api/latest.json";
    config.allowed_download_prefix = *base + "/";
  } else {
    config.manifest_url = std::string(download_server) + "/api/latest.json";
    config.allowed_download_prefix = std::string(download_server) + "/download/";
  }
  return config;
}

} // namespace corvel
