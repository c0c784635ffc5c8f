#pragma once
#include <cstdint>
#include <filesystem>

namespace velmaris {

// Whether a process of that id runs now (one we may not signal counts as running).
bool process_is_alive(std::uint32_t pid);

// The view profile folder of this process: WebView2/instances/<pid>.
std::filesystem::path instance_profile_folder(const std::filesystem::path& data_folder);

// Deletes the profile folders of processes that no longer run; folders of
// running processes and entries that are not process ids stay.
void remove_stale_profiles(const std::filesystem::path& data_folder);

} // namespace velmaris
