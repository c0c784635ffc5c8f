#include "base/digest.hpp"

#include "base/platform/crypto.hpp"

namespace velmaris {
namespace {

std::string to_hex(const unsigned char* bytes, unsigned length)
{
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

} // namespace

struct sha256_stream::state {
  sha256_hasher hasher;
};

sha256_stream::sha256_stream() : state_(std::make_unique<state>()) {}

sha256_stream::~sha256_stream() = default;

void sha256_stream::add(std::string_view bytes) { state_->hasher.add(bytes); }

std::string sha256_stream::hex()
{
  auto digest = state_->hasher.finish();
  return to_hex(digest.data(), static_cast<unsigned>(digest.size()));
}

std::string sha256_hex(std::string_view bytes)
{
  sha256_stream stream;
  stream.add(bytes);
  return stream.hex();
}

std::string hmac_sha256_hex(std::string_view key, std::string_view text)
{
  auto digest = hmac_sha256(key, text);
  return to_hex(digest.data(), static_cast<unsigned>(digest.size()));
}

} // namespace velmaris
