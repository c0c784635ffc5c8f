#include "platform/system_facts.hpp"

#include "base/ascii_text.hpp"
#include "base/file_read.hpp"

#include <cstdio>
#include <cstdlib>
#include <sys/statvfs.h>

namespace velmaris::platform {

std::string machine_guid()
{
  auto text = read_file("/etc/machine-id");
  return text ? std::string(trim_ascii_space(*text)) : std::string{};
}

std::string system_volume_serial()
{
  struct statvfs info{};
  if (::statvfs("/", &info) != 0) return {};
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(info.f_fsid & 0xFFFFFFFFul));
  return hex;
}

std::optional<std::filesystem::path> install_dir() { return std::nullopt; } // a Linux copy is portable

std::optional<std::filesystem::path> executable_path()
{
  std::error_code ec;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return executable;
}

std::optional<std::filesystem::path> environment_path(const char* name)
{
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

program_search program_search_for(std::string_view name)
{
  const char* search_path = std::getenv("PATH");
  std::string program(name);
  // A Windows build of a program may sit on a Linux PATH too (through Wine or a wrapper).
  return {search_path ? search_path : "", ':', {program, program + ".exe"}, {"/opt"}};
}

} // namespace velmaris::platform
