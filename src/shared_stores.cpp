#include "shared_stores.hpp"

#include "prefs_store.hpp"
#include "base/store_file.hpp"

namespace velmaris {

std::expected<void, std::string> update_config(const std::filesystem::path& data_folder, app_config& config,
                                               const std::function<void(app_config&)>& change)
{
  store_file_lock held(store_lock_file(config_file(data_folder)));
  config = load_config(data_folder);
  change(config);
  return save_config(data_folder, config);
}

std::expected<void, std::string> update_library(const std::filesystem::path& data_folder, library_data& library,
                                                const std::function<void(library_data&)>& change)
{
  store_file_lock held(store_lock_file(library_file(data_folder)));
  library = load_library(data_folder);
  change(library);
  return save_library(data_folder, library);
}

std::expected<void, std::string> update_prefs(const std::filesystem::path& data_folder, nlohmann::json& prefs,
                                              const std::function<void(nlohmann::json&)>& change)
{
  store_file_lock held(store_lock_file(prefs_file(data_folder)));
  if (auto on_disk = read_prefs(data_folder)) prefs = std::move(*on_disk);
  change(prefs);
  return save_prefs(data_folder, prefs);
}

} // namespace velmaris
