#include "profile_cleanup.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <unistd.h>

namespace velmaris {
namespace {

std::filesystem::path instances_folder(const std::filesystem::path& data_folder)
{
  return data_folder / "WebView2" / "instances";
}

} // namespace

bool process_is_alive(std::uint32_t pid)
{
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::filesystem::path instance_profile_folder(const std::filesystem::path& data_folder)
{
  return instances_folder(data_folder) / std::to_string(::getpid());
}

void remove_stale_profiles(const std::filesystem::path& data_folder)
{
  std::error_code ec;
  std::filesystem::directory_iterator entries(instances_folder(data_folder), ec);
  if (ec) return;
  for (const auto& entry : entries) {
    auto name = entry.path().filename().string();
    std::uint32_t pid = 0;
    auto [end, parse_error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (name.empty() || parse_error != std::errc{} || end != name.data() + name.size()) continue;
    if (process_is_alive(pid)) continue;
    std::error_code remove_error;
    std::filesystem::remove_all(entry.path(), remove_error);
  }
}

} // namespace velmaris
