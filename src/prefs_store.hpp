#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>

namespace velmaris {

std::filesystem::path prefs_file(const std::filesystem::path& data_folder);

// prefs.json read once at start: anything but a JSON object gives the empty object.
nlohmann::json load_prefs(const std::filesystem::path& data_folder);

} // namespace velmaris
