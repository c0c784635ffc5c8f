#pragma once
#include <cstdint>
#include <filesystem>

namespace velmaris {

// The view profile folder of this process: WebView2/instances/<pid>.
std::filesystem::path instance_profile_folder(const std::filesystem::path& data_folder);

// Deletes the profile folders of processes that no longer run; folders of
// running processes and entries that are not process ids stay.
void remove_stale_profiles(const std::filesystem::path& data_folder);

} // namespace velmaris
