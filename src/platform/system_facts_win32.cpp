#include "platform/system_facts.hpp"

#include "base/ascii_text.hpp"
#include "base/utf8.hpp"

#include <cstdio>
#include <vector>
#include <windows.h>

namespace velmaris::platform {
namespace {

// A string value of a key under HKEY_LOCAL_MACHINE, read-only; nothing when missing.
std::optional<std::wstring> machine_string(const wchar_t* key, const wchar_t* value)
{
  DWORD bytes = 0;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

} // namespace

std::string machine_guid()
{
  auto guid = machine_string(L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid");
  if (!guid) return {};
  return std::string(trim_ascii_space(utf8_of(std::filesystem::path(*guid))));
}

std::string system_volume_serial()
{
  DWORD serial = 0;
  if (!::GetVolumeInformationW(L"C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return {};
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(serial));
  return hex;
}

std::optional<std::filesystem::path> install_dir()
{
  auto folder = machine_string(L"Software\\Velmaris", L"InstallDir");
  if (!folder || folder->empty()) return std::nullopt;
  return std::filesystem::path(*folder);
}

std::optional<std::filesystem::path> executable_path()
{
  std::vector<wchar_t> name(MAX_PATH);
  while (true) {
    DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return std::nullopt;
    if (length < name.size()) return std::filesystem::path(std::wstring(name.data(), length));
    name.resize(name.size() * 2);
  }
}

std::optional<std::filesystem::path> environment_path(const char* name)
{
  std::wstring wide_name(name, name + std::char_traits<char>::length(name)); // names are ASCII
  DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (length <= 1) return std::nullopt;
  std::wstring value(length, L'\0');
  length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), length);
  if (length == 0) return std::nullopt;
  value.resize(length);
  return std::filesystem::path(value);
}

program_search program_search_for(std::string_view name)
{
  program_search places{.search_path = {}, .separator = ';', .file_names = {std::string(name) + ".exe"},
                        .install_folders = {}, .quoted_folders = true};
  if (auto path = environment_path("PATH")) places.search_path = utf8_of(*path);
  for (const char* folder : {"ProgramFiles", "ProgramFiles(x86)"})
    if (auto found = environment_path(folder)) places.install_folders.push_back(utf8_of(*found));
  return places;
}

} // namespace velmaris::platform
