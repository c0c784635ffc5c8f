#include "utf8.hpp"

namespace velmaris {
namespace {

struct lead_rule {
  std::size_t length;       // 0: not a lead byte
  unsigned char low, high;  // allowed range of the second byte
};

lead_rule rule_for(unsigned char lead)
{
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Bytes of `text` that form a valid sequence (`complete` true) or the maximal
// prefix of one that is cut off or broken (`complete` false).
std::pair<std::size_t, bool> scan_sequence(std::string_view text)
{
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  auto rule = rule_for(byte(0));
  if (rule.length == 0) return {1, false};
  if (rule.length == 1) return {1, true};
  if (text.size() < 2 || byte(1) < rule.low || byte(1) > rule.high) return {1, false};
  std::size_t k = 2;
  while (k < rule.length && k < text.size() && byte(k) >= 0x80 && byte(k) <= 0xBF) ++k;
  return {k, k == rule.length};
}

} // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view text)
{
  for (std::size_t i = 0; i < text.size();) {
    auto [length, complete] = scan_sequence(text.substr(i));
    if (!complete) return i;
    i += length;
  }
  return std::nullopt;
}

std::string to_valid_utf8(std::string_view bytes)
{
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto [length, complete] = scan_sequence(bytes.substr(i));
    if (complete)
      out.append(bytes.substr(i, length));
    else
      out += "\xEF\xBF\xBD";
    i += length;
  }
  return out;
}

} // namespace velmaris
