#include "prefs_store.hpp"

#include "atomic_write.hpp"
#include "base/file_read.hpp"
#include "base/store_file.hpp"

namespace velmaris {

std::filesystem::path prefs_file(const std::filesystem::path& data_folder) { return data_folder / "prefs.json"; }

nlohmann::json load_prefs(const std::filesystem::path& data_folder)
{
  auto file = prefs_file(data_folder);
  auto text = read_file(file);
  if (!text) return nlohmann::json::object();
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_object()) return parsed;
  keep_corrupt_store_file(file, "[prefs] prefs.json 内容损坏，已保留原文件: ");
  return nlohmann::json::object();
}

void merge_prefs(nlohmann::json& prefs, const nlohmann::json& posted)
{
  if (!prefs.is_object()) prefs = nlohmann::json::object();
  for (const auto& [key, value] : posted.items()) {
    if (key == dorvex_path_pref) continue;
    if (value.is_null())
      prefs.erase(key);
    else
      prefs[key] = value;
  }
}

void adopt_hand_set_prefs(nlohmann::json& prefs, const std::filesystem::path& data_folder)
{
  auto text = read_file(prefs_file(data_folder));
  if (!text) return;
  auto on_disk = nlohmann::json::parse(*text, nullptr, false);
  if (!on_disk.is_object()) return;
  if (!prefs.is_object()) prefs = nlohmann::json::object();
  if (auto found = on_disk.find(dorvex_path_pref); found != on_disk.end())
    prefs[dorvex_path_pref] = *found;
  else
    prefs.erase(dorvex_path_pref);
}

std::expected<void, std::string> save_prefs(const std::filesystem::path& data_folder, const nlohmann::json& prefs)
{
  // nlohmann::json keeps object members in a std::map: the keys come out in byte order.
  auto text = prefs.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  auto written = atomic_write_file(prefs_file(data_folder), text);
  if (!written) return std::unexpected(written.error().message);
  return {};
}

} // namespace velmaris
