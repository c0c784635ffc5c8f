#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmaris::platform {

// What the host reads of the machine and its own installation.

// The machine's identity text: the registry value MachineGuid of
// HKLM\SOFTWARE\Microsoft\Cryptography (Windows), /etc/machine-id (Linux);
// trimmed, empty when it cannot be read.
std::string machine_guid();
// The serial of the system volume (C:\ on Windows, the root file system's id on
// Linux) as eight lower-case hex digits; empty when it cannot be read.
std::string system_volume_serial();
// The installer's InstallDir (HKLM\Software\Velmaris); nothing when unset and on Linux.
std::optional<std::filesystem::path> install_dir();
// The running program's file.
std::optional<std::filesystem::path> executable_path();
// A non-empty environment variable as a path (read as UTF-16 on Windows, so
// that any user or folder name comes through).
std::optional<std::filesystem::path> environment_path(const char* name);

// Where this system looks for an installed program: the folders of PATH (as
// UTF-8) and the character between them (';' on Windows, ':' elsewhere), the
// file names a program called `name` has, and the folders that hold
// installations (Program Files on Windows, /opt on Linux), in search order.
// Windows lets a PATH folder stand in double quotes; elsewhere a quote is part
// of the folder's name.
struct program_search {
  std::string search_path;
  char separator = ':';
  std::vector<std::string> file_names;
  std::vector<std::string> install_folders;
  bool quoted_folders = false;
};
program_search program_search_for(std::string_view name);

} // namespace velmaris::platform
