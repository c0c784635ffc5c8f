#pragma once
#include "corvel/kit_config.hpp"
#include "corvel/kit_runtime.hpp"
#include "corvel/store.hpp"

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvel {

// What a check learnt from the release manifest.
struct check_result {
  bool has_update = false;
  std::string current_version;
  std::string latest_version;
  std::string url;        // the release's download page, else the kit's
  std::string changelog;
  std::string setup_url;  // the installer URL for latest_version
  std::string setup_sha256;
};
nlohmann::ordered_json check_result_json(const check_result& result);

// velmaris-setup-<version>.exe
std::string installer_file_name(std::string_view version);
std::string installer_url(const kit_config& config, std::string_view version);
std::filesystem::path installer_path(const kit_config& config, std::string_view version);
// The installer path with `.exe` replaced by `.exe.part`.
std::filesystem::path partial_path(const std::filesystem::path& installer);
// Why a version text cannot become part of a file name, or nothing when it can.
std::optional<std::string> unusable_version(std::string_view version);

// Reads a manifest body; a failure is the message the check reports.
std::expected<check_result, std::string> read_manifest(const kit_config& config, std::string_view body);
// Fetches the manifest (10 s for the whole request) and reads it.
std::expected<check_result, std::string> check_for_update(const kit_config& config);
// Stores a successful check: its time and, when it found an update, the release.
void record_check(store& state, const check_result& result, std::uint64_t now);

// The start-up check: at most one a day, its outcome logged.
void background_check(const kit_config& config, store& state, const clock_fn& clock);

// The installer of the stored release, when one is stored.
std::optional<std::filesystem::path> cached_installer_path(const kit_config& config, const store_data& data);
// Removes left-over partial downloads, and installers other than the cached
// one when there is a cached one. Errors are ignored.
void clean_update_folder(const kit_config& config, const store_data& data);

// The answer of /_update/cached.
nlohmann::ordered_json cached_update_json(const kit_config& config, const store_data& data);

} // namespace corvel
