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

// What went wrong when an entry was renamed or moved to the trash.
struct entry_change_error {
  enum class kind { missing, taken, other };
  kind failure;
  std::string message; // the system's text
};

// Renames `source` to `target` in place, never replacing an entry that
// exists there; a link is renamed itself, not what it points to.
std::expected<void, entry_change_error> rename_without_replacing(const std::filesystem::path& source,
                                                                 const std::filesystem::path& target);
// Moves a file or folder (a link: the link) to the user's trash. It is never
// deleted for good: when there is no trash the entry stays and the answer says why.
std::expected<void, entry_change_error> move_to_trash(const std::filesystem::path& entry);

// The user's profile folder: USERPROFILE, else HOME, when set and not empty.
std::optional<std::string> home_folder();

// Milliseconds since 1970 of the file's last change, when it is after 1970.
std::optional<std::int64_t> modified_millis(const std::string& path);

// The size of a regular file and its last change in milliseconds since 1970;
// nothing when it cannot be read or is not a regular file.
struct file_stamp {
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
};
std::optional<file_stamp> stamp_of_file(const std::filesystem::path& path);

// A write beyond the process's file-size limit fails with an error instead of
// ending the program (and the user's unsaved work with it).
void keep_running_past_file_size_limit();

} // namespace velmaris::platform
