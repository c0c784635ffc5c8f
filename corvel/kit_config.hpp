#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace corvel {

// What the host hands the services kit at start.
struct kit_config {
  std::string app_id;
  std::string app_name;
  std::string version;
  std::string feedback_endpoint;     // .../feedback/device on the feedback server
  std::string manifest_url;          // <base>/api/latest.json
  std::string download_page_url;     // the web site's /download.html
  std::string allowed_download_prefix;
  std::filesystem::path update_folder;
  std::filesystem::path state_file;
};

// The usable form of a stand-in server base: trimmed, trailing '/' removed,
// and only when it starts with http:// or https://.
std::optional<std::string> usable_mock_base(const char* value);

// The program's kit configuration for a data folder, honouring
// VELMARIS_UPDATE_MOCK_BASE.
kit_config make_kit_config(const std::filesystem::path& data_folder);

} // namespace corvel
