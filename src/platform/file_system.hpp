#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmaris::platform {

// The Linux counterpart of the drive letters, as { name, path }: the root,
// the home folder and the volumes mounted under /media, /run/media/<user>
// and /mnt, each path once.
std::vector<std::pair<std::string, std::string>> volume_roots();

struct create_error {
  bool taken = false;  // something already exists there
  std::string message; // the system's error text
};
// Creates a file with its content; never replaces an existing entry.
std::expected<void, create_error> create_new_file(const std::filesystem::path& target, std::string_view content);
// Creates one folder (not its ancestors).
std::expected<void, create_error> create_folder(const std::filesystem::path& target);

// The user's profile folder: USERPROFILE, else HOME, when set and not empty.
std::optional<std::string> home_folder();

// Milliseconds since 1970 of the file's last change, when it is after 1970.
std::optional<std::int64_t> modified_millis(const std::string& path);

} // namespace velmaris::platform
