#include "corvel/text.hpp"

#include <array>

namespace corvel {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of the white-space character at the start of `text`, or 0.
std::size_t leading_space(std::string_view text)
{
  if (text.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  static constexpr std::array<std::string_view, 19> wide{
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto space : wide)
    if (text.starts_with(space)) return space.size();
  return 0;
}

std::size_t trailing_space(std::string_view text)
{
  if (text.empty()) return 0;
  std::size_t start = text.size() - 1;
  while (start > 0 && is_continuation(text[start])) --start;
  auto last = text.substr(start);
  return leading_space(last) == last.size() ? last.size() : 0;
}

} // namespace

std::string_view trim_text(std::string_view text)
{
  while (auto n = leading_space(text)) text.remove_prefix(n);
  while (auto n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::size_t count_characters(std::string_view text)
{
  std::size_t count = 0;
  for (char c : text)
    if (!is_continuation(c)) ++count;
  return count;
}

std::string_view first_characters(std::string_view text, std::size_t count)
{
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++at) {
    if (is_continuation(text[at])) continue;
    if (seen++ == count) break;
  }
  return text.substr(0, at);
}

} // namespace corvel
