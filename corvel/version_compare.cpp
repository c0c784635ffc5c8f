/*
 * Compares version strings numerically by turning each into a three-number triple and comparing
 * the triples. For example, "1.10" beats "1.9" where a text comparison would not.
 */
#include "corvel/version_compare.hpp"

#include <array>
#include <charconv>
#include <cstdint>

namespace corvel {
namespace {

std::array<std::uint64_t, 3> version_triple(std::string_view text)
{
  constexpr std::string_view blanks = " \t\r\n\v\f";
  auto first = text.find_first_not_of(blanks);
  // Surrounding white space is trimmed, so " 2.0.1\n" reads as "2.0.1". Empty or all-blank text
  // becomes a null view, which leaves the triple {0,0,0}.
  text = first == std::string_view::npos ? std::string_view{} : text.substr(first, text.find_last_not_of(blanks) - first + 1);
  std::array<std::uint64_t, 3> triple{};
  for (auto& piece_value : triple) {
    if (text.data() == nullptr) break;
    auto dot = text.find('.');
    auto piece = text.substr(0, dot);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // A piece that is empty, not all digits or too large for 64 bits counts as 0: "1.x.3" gives
    // {1,0,3}. Pieces after the third are ignored.
    piece_value = (!piece.empty() && error == std::errc{} && end == piece.data() + piece.size()) ? value : 0;
    if (dot == std::string_view::npos) break;
    text = text.substr(dot + 1);
  }
  return triple;
}

} // namespace

bool is_newer_version(std::string_view current, std::string_view candidate)
{
  // std::array compares element by element, so {1,10,0} > {1,9,9}. Equal triples are not newer.
  return version_triple(candidate) > version_triple(current);
}

} // namespace corvel
