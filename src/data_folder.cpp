#include "data_folder.hpp"

#include <cstdlib>

namespace velmaris {
namespace {

const char* non_empty_env(const char* name)
{
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

} // namespace

std::filesystem::path data_folder()
{
  if (auto* local = non_empty_env("LOCALAPPDATA")) return std::filesystem::path(local) / "velmaris";
  if (const char* roaming = std::getenv("APPDATA")) return std::filesystem::path(roaming) / "velmaris";
  if (auto* xdg = non_empty_env("XDG_DATA_HOME")) return std::filesystem::path(xdg) / "velmaris";
  if (auto* home = non_empty_env("HOME")) return std::filesystem::path(home) / ".local" / "share" / "velmaris";
  return std::filesystem::path(".") / "velmaris";
}

} // namespace velmaris
