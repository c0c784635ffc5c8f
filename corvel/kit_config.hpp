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
  std::string edition;               // empty in this program
  std::string feedback_secret;       // request-signing key; never logged or shown
  std::string feedback_endpoint;     // .../feedback/device on the feedback server
  std::string manifest_url;          // <base>/api/latest.json
  std::string download_page_url;     // the web site's /download.html
  std::string download_base;         // installers live at <download_base>/<installer file name>
  std::string allowed_download_prefix;
  std::filesystem::path update_folder;
  std::filesystem::path state_file;
};

} // namespace corvel
