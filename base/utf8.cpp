#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace velmaris {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_white_space(char32_t c)
{
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

std::pair<char32_t, std::size_t> decode_utf8(std::string_view text)
{
  auto [length, valid] = utf8_sequence_at(text);
  if (!valid) return {char32_t{0xFFFD}, length};
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[k])); };
  switch (length) {
  case 1: return {b(0), 1};
  case 2: return {((b(0) & 0x1F) << 6) | (b(1) & 0x3F), 2};
  case 3: return {((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3};
  default: return {((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F), 4};
  }
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text)
{
  for (std::size_t i = 0; i < text.size();) {
    // A run of ASCII eight bytes at a time: a document is mostly ASCII.
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if (word & 0x8080808080808080u) break;
      i += 8;
    }
    if (i == text.size()) break;
    auto [length, valid] = utf8_sequence_at(text.substr(i));
    if (!valid) return i;
    i += length;
  }
  return std::nullopt;
}

std::string to_valid_utf8(std::string_view bytes)
{
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto [length, valid] = utf8_sequence_at(bytes.substr(i));
    if (valid)
      out.append(bytes.substr(i, length));
    else
      out += "\xEF\xBF\xBD";
    i += length;
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view text)
{
  std::size_t start = 0;
  while (start < text.size()) {
    auto [c, length] = decode_utf8(text.substr(start));
    if (!is_white_space(c)) break;
    start += length;
  }
  std::size_t end = start;
  for (std::size_t i = start; i < text.size();) {
    auto [c, length] = decode_utf8(text.substr(i));
    i += length;
    if (!is_white_space(c)) end = i;
  }
  return text.substr(start, end - start);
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

} // namespace velmaris
