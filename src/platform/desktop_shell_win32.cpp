#include "platform/desktop_shell.hpp"

#include "base/ascii_text.hpp"
#include "base/utf8.hpp"
#include "platform/command_line_win32.hpp"

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

namespace velmaris::platform {
namespace {

std::wstring wide(std::string_view utf8) { return path_from_utf8(utf8).wstring(); }

// Hands a file to the shell; the shell's result code (above 32 when it went
// ahead). The shell shows no message of its own when it fails: nobody may be
// there to close it (a window-less instance, an installer hand-over at exit),
// and the caller reports the failure.
INT_PTR shell_execute(const wchar_t* verb, const std::wstring& file, const std::wstring& parameters, int show)
{
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = verb;
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = show;
  if (::ShellExecuteExW(&info)) return 33;
  auto result = reinterpret_cast<INT_PTR>(info.hInstApp);
  return result > 32 ? 0 : result; // it failed: never a success code
}

bool shell_open(const std::wstring& file, const std::wstring& parameters = {})
{
  return shell_execute(L"open", file, parameters, SW_SHOWNORMAL) > 32;
}

// Program files, scripts and links that the shell would run rather than show.
constexpr std::string_view program_suffixes[] = {".exe", ".msi", ".bat", ".cmd", ".com", ".scr", ".lnk", ".pif",
                                                 ".ps1", ".vbs", ".vbe", ".js", ".jse", ".wsf", ".wsh", ".hta",
                                                 ".cpl", ".msc", ".jar", ".reg", ".url", ".appref-ms"};

} // namespace

bool open_uri(const std::string& uri) { return shell_open(wide(uri)); }

std::optional<std::filesystem::path> local_path_from_link(std::string_view link)
{
  if (link.empty() || link.find('\0') != std::string_view::npos) return std::nullopt;
  if (ascii_lower(link.substr(0, 7)) == "file://") {
    auto rest = link.substr(7);
    auto slash = rest.find('/');
    auto host = rest.substr(0, slash);
    if (!host.empty() && ascii_lower(host) != "localhost") return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    auto decoded = percent_decoded(rest.substr(slash + 1), false); // "C:/maps/plan.smm"
    if (!decoded) return std::nullopt;
    auto path = path_from_utf8(*decoded).make_preferred();
    if (!path.is_absolute()) return std::nullopt;
    return path;
  }
  auto path = path_from_utf8(link);
  bool unc = link.starts_with("\\\\") && link.size() > 2 && link[2] != '\\'; // \\server\share\…
  if (!path.is_absolute() && !unc) return std::nullopt;
  return path;
}

bool open_path(const std::filesystem::path& path) { return shell_open(path.wstring()); }

bool reveal_in_file_manager(const std::filesystem::path& file)
{
  return shell_open(L"explorer.exe", L"/select," + quoted_argument(file.wstring()));
}

bool would_launch_program(const std::filesystem::path& path)
{
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  auto name = ascii_lower(utf8_of(path.filename()));
  for (auto suffix : program_suffixes)
    if (name.ends_with(suffix)) return true;
  return false;
}

std::optional<std::string> default_program_for(const char* media_type)
{
  // The shell associates file name extensions, not media types.
  const wchar_t* extension = std::string_view(media_type) == "text/markdown" ? L".md" : nullptr;
  if (!extension) return std::nullopt;
  wchar_t executable[MAX_PATH * 2];
  DWORD length = static_cast<DWORD>(std::size(executable));
  if (::AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_EXECUTABLE, extension, nullptr, executable, &length) != S_OK)
    return std::nullopt;
  return utf8_of(std::filesystem::path(executable));
}

std::optional<long> start_installer_elevated(const std::filesystem::path& installer)
{
  auto result = shell_execute(L"runas", installer.wstring(), L"/S", SW_HIDE);
  if (result > 32) return std::nullopt;
  return static_cast<long>(result);
}

std::optional<std::string> start_detached(const std::vector<std::string>& arguments)
{
  if (arguments.empty()) return std::string("nothing to start");
  auto command_line = command_line_of(arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  auto program = wide(arguments.front());
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process))
    return "CreateProcess failed with error " + std::to_string(::GetLastError());
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return std::nullopt;
}

} // namespace velmaris::platform
