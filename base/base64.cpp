#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace velmaris {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t invalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table()
{
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = invalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}

constexpr auto decode_table = make_decode_table();

std::uint8_t sextet(char c) { return decode_table[static_cast<unsigned char>(c)]; }

} // namespace

std::string encode_base64(std::string_view bytes)
{
  std::string out;
  out.resize(4 * ((bytes.size() + 2) / 3));
  auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t full = bytes.size() / 3 * 3;
  std::size_t o = 0;
  for (std::size_t i = 0; i < full; i += 3) {
    std::uint32_t group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out[o++] = alphabet[(group >> 18) & 63];
    out[o++] = alphabet[(group >> 12) & 63];
    out[o++] = alphabet[(group >> 6) & 63];
    out[o++] = alphabet[group & 63];
  }
  std::size_t rest = bytes.size() - full;
  if (rest > 0) {
    std::uint32_t group = in[full] << 16;
    if (rest == 2) group |= in[full + 1] << 8;
    out[o++] = alphabet[(group >> 18) & 63];
    out[o++] = alphabet[(group >> 12) & 63];
    out[o++] = rest == 2 ? alphabet[(group >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

std::optional<std::string> decode_base64(std::string_view text)
{
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.resize(text.size() / 4 * 3 - padding);
  std::size_t groups = text.size() / 4;
  std::size_t full_groups = padding ? groups - 1 : groups;
  std::size_t o = 0;
  for (std::size_t g = 0; g < full_groups; ++g) {
    const char* p = text.data() + 4 * g;
    std::uint8_t a = sextet(p[0]), b = sextet(p[1]), c = sextet(p[2]), d = sextet(p[3]);
    if ((a | b | c | d) & 0xC0) return std::nullopt; // a valid sextet is below 64
    std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
    out[o++] = static_cast<char>(group >> 16);
    out[o++] = static_cast<char>(group >> 8);
    out[o++] = static_cast<char>(group);
  }
  if (padding) {
    const char* p = text.data() + 4 * (groups - 1);
    std::uint8_t a = sextet(p[0]), b = sextet(p[1]);
    if (a == invalid || b == invalid) return std::nullopt;
    std::uint32_t group = (a << 18) | (b << 12);
    if (padding == 1) {
      std::uint8_t c = sextet(p[2]);
      if (c == invalid || (c & 3) != 0) return std::nullopt;
      group |= c << 6;
      out[o++] = static_cast<char>(group >> 16);
      out[o++] = static_cast<char>(group >> 8);
    } else {
      if ((b & 15) != 0) return std::nullopt;
      out[o++] = static_cast<char>(group >> 16);
    }
  }
  return out;
}

} // namespace velmaris
