#include "platform/message_paths.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace velmaris::platform {
namespace {

bool is_drive_path(std::string_view text)
{
  auto letter = text.empty() ? '\0' : text[0];
  bool is_letter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
  return is_letter && text.size() >= 3 && text[1] == ':' && (text[2] == '\\' || text[2] == '/');
}

std::optional<std::string> resolve_windows(std::string_view text)
{
  std::string path(text);
  if (is_drive_path(text)) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
  if (text.starts_with("\\\\") && text.size() > 2) return path;
  return std::nullopt;
}

std::optional<std::string> resolve_posix(std::string_view text)
{
  if (text.starts_with('/')) return std::string(text);
  // A file:// link the page turned into backslashes; a name holding a
  // backslash of its own stays as it is, since the path started with '/'.
  if (text.starts_with('\\') && !text.starts_with("\\\\") && text.find('/') == std::string_view::npos) {
    std::string path(text);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
  }
  return std::nullopt;
}

} // namespace

std::optional<std::string> resolve_message_path(std::string_view text, path_style style)
{
  return style == path_style::windows ? resolve_windows(text) : resolve_posix(text);
}

std::vector<std::string> split_path_list(std::string_view text)
{
  std::vector<std::string> paths;
  if (text.starts_with('[')) {
    auto list = nlohmann::json::parse(text, nullptr, false);
    if (!list.is_array()) return {};
    for (const auto& item : list) {
      if (!item.is_string()) return {};
      paths.push_back(item.get<std::string>());
    }
    return paths;
  }
  for (std::size_t start = 0;;) {
    auto bar = text.find('|', start);
    paths.emplace_back(text.substr(start, bar - start));
    if (bar == std::string_view::npos) return paths;
    start = bar + 1;
  }
}

} // namespace velmaris::platform
