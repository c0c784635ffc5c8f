#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace velmaris {

// config.json: the window geometry, the recent files and the start count.
struct app_config {
  std::uint32_t window_width = 0;
  std::uint32_t window_height = 0;
  std::int32_t window_x = 0;
  std::int32_t window_y = 0;
  bool window_maximized = false;
  std::vector<std::string> recent_files;
  std::string last_file;
  std::string hw_device_id;
  std::uint32_t usage_count = 0;

  bool operator==(const app_config&) const = default;
};

std::filesystem::path config_file(const std::filesystem::path& data_folder);

// Always reads the file again; any problem (missing, unreadable, not JSON, a
// field of the wrong type) gives the all-default record.
app_config load_config(const std::filesystem::path& data_folder);

// The atomic JSON write of the record, fields in their fixed order.
std::expected<void, std::string> save_config(const std::filesystem::path& data_folder, const app_config& config);

std::string config_to_json_text(const app_config& config);
app_config config_from_json_text(std::string_view text);

} // namespace velmaris
