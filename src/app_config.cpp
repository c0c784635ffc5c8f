#include "app_config.hpp"

#include "atomic_write.hpp"
#include "base/json_member.hpp"
#include "base/store_file.hpp"

#include <nlohmann/json.hpp>
#include <optional>

namespace velmaris {
namespace {

using ordered_json = nlohmann::ordered_json;

} // namespace

std::filesystem::path config_file(const std::filesystem::path& data_folder) { return data_folder / "config.json"; }

namespace {

std::optional<app_config> parse_config(std::string_view text)
{
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  app_config config;
  // A null member counts as absent.
  auto read = [&parsed](const char* key, auto& out) { return read_member(parsed, key, out, null_member::absent); };
  bool ok = read("window_width", config.window_width) &&
            read("window_height", config.window_height) &&
            read("window_x", config.window_x) &&
            read("window_y", config.window_y) &&
            read("window_maximized", config.window_maximized) &&
            read("recent_files", config.recent_files) &&
            read("last_file", config.last_file) &&
            read("hw_device_id", config.hw_device_id) &&
            read("usage_count", config.usage_count);
  if (!ok) return std::nullopt;
  return config;
}

} // namespace

app_config config_from_json_text(std::string_view text) { return parse_config(text).value_or(app_config{}); }

std::string config_to_json_text(const app_config& config)
{
  ordered_json out;
  out["window_width"] = config.window_width;
  out["window_height"] = config.window_height;
  out["window_x"] = config.window_x;
  out["window_y"] = config.window_y;
  out["window_maximized"] = config.window_maximized;
  out["recent_files"] = config.recent_files;
  out["last_file"] = config.last_file;
  out["hw_device_id"] = config.hw_device_id;
  out["usage_count"] = config.usage_count;
  return out.dump(2);
}

app_config load_config(const std::filesystem::path& data_folder)
{
  return read_store_file(config_file(data_folder), parse_config, "[config] config.json 内容损坏，已保留原文件: ")
    .value_or(app_config{});
}

std::expected<void, std::string> save_config(const std::filesystem::path& data_folder, const app_config& config)
{
  auto written = atomic_write_file(config_file(data_folder), config_to_json_text(config));
  if (!written) return std::unexpected(written.error().message);
  return {};
}

} // namespace velmaris
