#pragma once
#include "app_config.hpp"
#include "library_store.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace velmaris {

// Changes of the stores that every instance of the program shares. Each one
// is a transaction under the store's inter-process lock (`<name>.lock`): the
// record is read again from its file (so other instances' entries stay),
// changed and written back. The caller's copy holds the result, also when the
// write failed.

std::expected<void, std::string> update_config(const std::filesystem::path& data_folder, app_config& config,
                                               const std::function<void(app_config&)>& change);

std::expected<void, std::string> update_library(const std::filesystem::path& data_folder, library_data& library,
                                                const std::function<void(library_data&)>& change);

// The preferences take the file's content only when it holds an object, so a
// missing file never drops what this instance has.
std::expected<void, std::string> update_prefs(const std::filesystem::path& data_folder, nlohmann::json& prefs,
                                              const std::function<void(nlohmann::json&)>& change);

} // namespace velmaris
