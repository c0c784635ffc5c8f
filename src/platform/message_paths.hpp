#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmaris::platform {

// How the page's messages name local files, read by the rules of a system.
enum class path_style { posix, windows };

#ifdef _WIN32
inline constexpr path_style native_path_style = path_style::windows;
#else
inline constexpr path_style native_path_style = path_style::posix;
#endif

// A path from a page message (openfile:, reveal:, copyfile:) as an absolute
// path of the system, or nothing when it is not one. The page writes the
// paths of file:// links with backslashes (file:///home/me/a.md arrives as
// \home\me\a.md): on POSIX such a path gets its slashes back; on Windows a
// drive path may use either slash, and a UNC path starts with two backslashes.
std::optional<std::string> resolve_message_path(std::string_view text, path_style style = native_path_style);

// The file list of a copyfile: message. A list that starts with '[' is a JSON
// array of strings and may hold any file name; otherwise the paths are
// separated by '|' (a character no Windows file name holds).
std::vector<std::string> split_path_list(std::string_view text);

} // namespace velmaris::platform
