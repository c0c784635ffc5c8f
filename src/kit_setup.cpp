#include "kit_setup.hpp"

#include "base/app_version.hpp"
#include "base/ascii_text.hpp"

#include <cstdlib>
#include <string_view>

namespace velmaris {
namespace {

constexpr std::string_view download_server = "https://download.velmaris.app";
constexpr std::string_view web_site = "https://velmaris.app";
constexpr std::string_view feedback_server = "https://feedback.velmaris.app";

// The feedback server holds the same value.
constexpr std::string_view build_feedback_secret = "f5cb0ee0a70d402f3128da77adf19ffef26dfd19bf3139c94f39ce2d88e1f93e";
static_assert(build_feedback_secret.size() == 64);

// base + path, written out so that g++ 12 sees no overlong copy in it.
std::string join(std::string_view base, std::string_view path)
{
  std::string out;
  out.reserve(base.size() + path.size());
  out.append(base).append(path);
  return out;
}

} // namespace

std::optional<std::string> usable_mock_base(const char* value)
{
  if (!value) return std::nullopt;
  auto base = trim_ascii_space(value);
  while (base.ends_with('/')) base.remove_suffix(1);
  if (!base.starts_with("http://") && !base.starts_with("https://")) return std::nullopt;
  return std::string(base);
}

std::string feedback_secret()
{
  const char* configured = std::getenv("VELMARIS_FEEDBACK_SECRET");
  return configured && *configured ? std::string(configured) : std::string(build_feedback_secret);
}

corvel::kit_config make_kit_config(const std::filesystem::path& data_folder)
{
  corvel::kit_config config;
  config.app_id = "velmaris";
  config.app_name = "Velmaris";
  config.version = std::string(app_version);
  config.feedback_secret = feedback_secret();
  config.download_page_url = join(web_site, "/download.html");
  config.update_folder = data_folder / "update";
  config.state_file = data_folder / "corvel-state.json";
  auto update_base = usable_mock_base(std::getenv("VELMARIS_UPDATE_MOCK_BASE"));
  config.manifest_url = join(update_base.value_or(std::string(download_server)), "/api/latest.json");
  config.download_base = join(update_base.value_or(std::string(download_server)), "/download");
  config.allowed_download_prefix = update_base ? join(*update_base, "/") : join(download_server, "/download/");
  auto feedback_base = usable_mock_base(std::getenv("VELMARIS_FEEDBACK_MOCK_BASE"));
  config.feedback_endpoint = join(feedback_base.value_or(std::string(feedback_server)), "/feedback/device");
  return config;
}

} // namespace velmaris
