#pragma once
// Windows command lines, for the Windows halves of the platform layer (and
// the tests that start programs there).
#include "base/utf8.hpp"

#include <string>
#include <vector>

namespace velmaris::platform {

// A command-line argument quoted the way CommandLineToArgvW reads it back.
inline std::wstring quoted_argument(const std::wstring& argument)
{
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// The command line of UTF-8 arguments, the program's path first.
inline std::wstring command_line_of(const std::vector<std::string>& arguments)
{
  std::wstring line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line.push_back(L' ');
    line += quoted_argument(path_from_utf8(argument).wstring());
  }
  return line;
}

} // namespace velmaris::platform
