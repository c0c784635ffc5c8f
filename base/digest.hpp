#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace velmaris {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// HMAC-SHA-256 of `text` under `key` (its bytes used as they are), as hex.
std::string hmac_sha256_hex(std::string_view key, std::string_view text);

// A SHA-256 fed piece by piece.
class sha256_stream {
public:
  sha256_stream();
  ~sha256_stream();
  sha256_stream(const sha256_stream&) = delete;
  sha256_stream& operator=(const sha256_stream&) = delete;

  void add(std::string_view bytes);
  std::string hex(); // finishes the digest

private:
  struct state;
  std::unique_ptr<state> state_;
};

} // namespace velmaris
