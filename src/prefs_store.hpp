#pragma once
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmaris {

// The one preference that only the user sets, by editing prefs.json: it names
// the program that /_dorvex-locate starts, so no page may choose it.
inline constexpr const char* dorvex_path_pref = "dorvexPath";

std::filesystem::path prefs_file(const std::filesystem::path& data_folder);

// prefs.json as it is on disk now, or nothing when the file is missing or
// holds anything but a JSON object (such a file is kept aside first).
std::optional<nlohmann::json> read_prefs(const std::filesystem::path& data_folder);

// prefs.json read once at start: anything but a JSON object gives the empty object.
nlohmann::json load_prefs(const std::filesystem::path& data_folder);

// A posted object merged into the preferences: null removes the key, any
// other value replaces it whole; dorvexPath is left as it is.
void merge_prefs(nlohmann::json& prefs, const nlohmann::json& posted);


// Two-space JSON with the keys in byte order, written atomically.
std::expected<void, std::string> save_prefs(const std::filesystem::path& data_folder, const nlohmann::json& prefs);

} // namespace velmaris
