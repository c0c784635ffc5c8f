#include "prefs_store.hpp"

#include "text_file.hpp"

namespace velmaris {

std::filesystem::path prefs_file(const std::filesystem::path& data_folder) { return data_folder / "prefs.json"; }

nlohmann::json load_prefs(const std::filesystem::path& data_folder)
{
  auto text = read_text_file(prefs_file(data_folder));
  if (!text) return nlohmann::json::object();
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

} // namespace velmaris
