#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velmaris {

// Standard Base64 (RFC 4648 alphabet) with padding.
std::string encode_base64(std::string_view bytes);

// Strict standard Base64: only the alphabet, a length that is a multiple of
// four, padding only at the end, and no stray bits in the last group. White
// space or the URL-safe alphabet make the text invalid (nothing).
std::optional<std::string> decode_base64(std::string_view text);

} // namespace velmaris
