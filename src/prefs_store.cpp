#include "prefs_store.hpp"

#include "atomic_write.hpp"
#include "base/store_file.hpp"

namespace velmaris {

std::filesystem::path prefs_file(const std::filesystem::path& data_folder) { return data_folder / "prefs.json"; }

std::optional<nlohmann::json> read_prefs(const std::filesystem::path& data_folder)
{
  auto parse = [](std::string_view text) -> std::optional<nlohmann::json> {
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
  };
  return read_store_file(prefs_file(data_folder), parse, "[prefs] prefs.json 内容损坏，已保留原文件: ");
}

nlohmann::json load_prefs(const std::filesystem::path& data_folder)
{
  return read_prefs(data_folder).value_or(nlohmann::json::object());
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

std::expected<void, std::string> save_prefs(const std::filesystem::path& data_folder, const nlohmann::json& prefs)
{
  // nlohmann::json keeps object members in a std::map: the keys come out in byte order.
  auto text = prefs.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  auto written = atomic_write_file(prefs_file(data_folder), text);
  if (!written) return std::unexpected(written.error().message);
  return {};
}

} // namespace velmaris
