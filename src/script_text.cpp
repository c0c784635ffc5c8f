#include "script_text.hpp"

namespace velmaris {
namespace {

constexpr std::string_view line_separator = "\xE2\x80\xA8";
constexpr std::string_view paragraph_separator = "\xE2\x80\xA9";

std::string escape(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto rest = text.substr(i);
    if (rest.starts_with(line_separator)) {
      out += "\\u2028";
      i += 2;
    } else if (rest.starts_with(paragraph_separator)) {
      out += "\\u2029";
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

} // namespace

std::string escape_line_separators(std::string_view json_text) { return escape(json_text); }

} // namespace velmaris
