#include "http/json_scan.hpp"

#include "base/utf8.hpp"
#include "http/json_text.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace velmaris::server {
namespace {

using namespace json_text;

class scanner {
public:
  explicit scanner(std::string_view text) : text_(text) {}

  std::size_t position() const { return at_; }
  bool at_end() const { return at_ == text_.size(); }
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  std::string_view since(std::size_t start) const { return text_.substr(start, at_ - start); }

  void skip_bom()
  {
    if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
  }

  void skip_space()
  {
    while (at_ < text_.size() && is_space(text_[at_])) ++at_;
  }

  bool consume(char c)
  {
    if (at_end() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  // A string literal; its decoded text goes to `out` when given. The text is
  // decoded straight into `out`, sized once by the literal (no escape decodes
  // to more bytes than it takes), and copied in runs between escapes.
  bool string(std::string* out)
  {
    if (!consume('"')) return false;
    char* start = nullptr;
    char* write = nullptr;
    if (out) {
      auto end = closing_quote(at_);
      if (end == std::string_view::npos) return false;
      out->resize(end - at_);
      start = write = out->data();
    }
    std::size_t run = at_;
    auto copy_run = [&] {
      if (!write) return;
      std::memcpy(write, text_.data() + run, at_ - run);
      write += at_ - run;
    };
    while (at_ < text_.size()) {
      at_ = skip_plain_words(at_);
      while (at_ < text_.size() && plain_byte[static_cast<unsigned char>(text_[at_])]) ++at_;
      if (at_ == text_.size()) return false;
      unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c >= 0x80) {
        auto sequence = utf8_sequence_at(text_.substr(at_));
        if (!sequence.valid) return false;
        at_ += sequence.length;
        continue;
      }
      copy_run();
      if (c == '"') {
        ++at_;
        if (out) out->resize(static_cast<std::size_t>(write - start));
        return true;
      }
      if (c != '\\' || !escape(write)) return false; // a control character or a bad escape
      run = at_;
    }
    return false;
  }

  // The position of the quote that ends the literal whose text starts at
  // `from`: the first one not escaped by an odd number of backslashes.
  std::size_t closing_quote(std::size_t from) const
  {
    for (std::size_t at = from;;) {
      auto quote = text_.find('"', at);
      if (quote == std::string_view::npos) return quote;
      std::size_t slashes = 0;
      while (quote - slashes > from && text_[quote - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) return quote;
      at = quote + 1;
    }
  }

  bool number()
  {
    consume('-');
    if (!consume('0')) { // no leading zeros
      if (!is_digit(peek())) return false;
      while (is_digit(peek())) ++at_;
    }
    if (consume('.')) {
      if (!is_digit(peek())) return false;
      while (is_digit(peek())) ++at_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!is_digit(peek())) return false;
      while (is_digit(peek())) ++at_;
    }
    return true;
  }

  bool literal(std::string_view word)
  {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // One value of any depth, without recursion.
  bool value()
  {
    std::vector<char> open; // the containers entered, innermost last
    for (;;) {
      skip_space();
      switch (peek()) {
      case '{':
        ++at_;
        skip_space();
        if (consume('}')) break; // an empty object is a whole value
        open.push_back('}');
        if (!member_key(nullptr)) return false;
        continue;
      case '[':
        ++at_;
        skip_space();
        if (consume(']')) break;
        open.push_back(']');
        continue;
      case '"':
        if (!string(nullptr)) return false;
        break;
      case 't':
        if (!literal("true")) return false;
        break;
      case 'f':
        if (!literal("false")) return false;
        break;
      case 'n':
        if (!literal("null")) return false;
        break;
      default:
        if (!number()) return false;
      }
      // After a value: close containers or move on to the next element.
      for (;;) {
        if (open.empty()) return true;
        skip_space();
        if (consume(open.back())) {
          open.pop_back();
          continue;
        }
        if (!consume(',')) return false;
        if (open.back() == '}' && !member_key(nullptr)) return false;
        break;
      }
    }
  }

  // The escape the text starts with, decoded at `out`.
  bool escape_at_start(char*& out) { return at_ == 0 && peek() == '\\' && escape(out); }

  // `"key" :` of an object member.
  bool member_key(std::string* key)
  {
    skip_space();
    if (!string(key)) return false;
    skip_space();
    return consume(':');
  }

private:
  // Skips whole 8-byte words of plain bytes (no '"', '\\', control or non-ASCII byte).
  std::size_t skip_plain_words(std::size_t at) const
  {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    auto has_zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    while (at + 8 <= text_.size()) {
      std::uint64_t word;
      std::memcpy(&word, text_.data() + at, 8);
      bool stop = (word & highs) || ((word - ones * 0x20) & ~word & highs) || has_zero_byte(word ^ (ones * '"')) ||
                  has_zero_byte(word ^ (ones * '\\'));
      if (stop) break;
      at += 8;
    }
    return at;
  }

  // Decodes the escape at the backslash; writes it at `out` unless that is null.
  bool escape(char*& out)
  {
    ++at_; // the backslash
    if (at_end()) return false;
    char c = text_[at_++];
    if (c == 'u') return unicode_escape(out);
    char plain = short_escape(c);
    if (!plain) return false;
    if (out) *out++ = plain;
    return true;
  }

  std::optional<std::uint32_t> hex4()
  {
    if (at_ + 4 > text_.size()) return std::nullopt;
    std::uint32_t code = 0;
    for (int k = 0; k < 4; ++k) {
      int digit = hex_value(text_[at_ + k]);
      if (digit < 0) return std::nullopt;
      code = code * 16 + static_cast<std::uint32_t>(digit);
    }
    at_ += 4;
    return code;
  }

  bool unicode_escape(char*& out)
  {
    auto code = hex4();
    if (!code) return false;
    if (*code >= 0xDC00 && *code <= 0xDFFF) return false; // a low surrogate first
    if (*code >= 0xD800 && *code <= 0xDBFF) {
      if (!literal("\\u")) return false;
      auto low = hex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
    }
    if (out) put_utf8(out, *code);
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

} // namespace

std::optional<json_outline> scan_json(std::string_view text, bool decode_strings)
{
  scanner scan(text);
  scan.skip_bom();
  scan.skip_space();
  std::size_t start = scan.position();
  json_outline outline;
  if (scan.peek() == '{') {
    outline.is_object = true;
    scan.consume('{');
    scan.skip_space();
    if (!scan.consume('}')) {
      for (;;) {
        json_member member;
        if (!scan.member_key(&member.key)) return std::nullopt;
        scan.skip_space();
        std::size_t value_start = scan.position();
        if (decode_strings && scan.peek() == '"') {
          if (!scan.string(&member.text.emplace())) return std::nullopt;
        } else if (!scan.value()) {
          return std::nullopt;
        }
        member.value = scan.since(value_start);
        outline.members.push_back(std::move(member));
        scan.skip_space();
        if (scan.consume('}')) break;
        if (!scan.consume(',')) return std::nullopt;
      }
    }
  } else if (!scan.value()) {
    return std::nullopt;
  }
  outline.value = scan.since(start);
  scan.skip_space();
  if (!scan.at_end()) return std::nullopt;
  return outline;
}

std::optional<std::string> decode_json_string(std::string_view literal)
{
  scanner scan(literal);
  std::string out;
  if (!scan.string(&out) || !scan.at_end()) return std::nullopt;
  return out;
}

namespace {

// Collects decoded bytes and hands them on in pieces; a run at least as long
// as the buffer goes on by itself, uncopied.
class piece_output {
public:
  explicit piece_output(const std::function<bool(std::string_view)>& put) : put_(put) {}

  bool add(char c)
  {
    if (used_ == sizeof(buffer_) && !flush()) return false;
    buffer_[used_++] = c;
    return true;
  }

  bool add(std::string_view run)
  {
    if (run.size() >= sizeof(buffer_)) return flush() && put_(run);
    if (used_ + run.size() > sizeof(buffer_) && !flush()) return false;
    std::memcpy(buffer_ + used_, run.data(), run.size());
    used_ += run.size();
    return true;
  }

  bool flush()
  {
    if (used_ == 0) return true;
    std::string_view piece(buffer_, used_);
    used_ = 0;
    return put_(piece);
  }

private:
  const std::function<bool(std::string_view)>& put_;
  char buffer_[64 * 1024];
  std::size_t used_ = 0;
};

} // namespace

bool decode_json_string_pieces(std::string_view literal, const std::function<bool(std::string_view)>& put)
{
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return false;
  std::string_view rest = literal.substr(1, literal.size() - 2);
  auto output = std::make_unique<piece_output>(put);
  while (!rest.empty()) {
    const void* found = std::memchr(rest.data(), '\\', rest.size());
    auto slash = found ? static_cast<std::size_t>(static_cast<const char*>(found) - rest.data()) : rest.size();
    if (!output->add(rest.substr(0, slash))) return false;
    if (slash + 1 >= rest.size()) break; // the last run (a lone backslash cannot end a scanned literal)
    if (char plain = short_escape(rest[slash + 1])) {
      if (!output->add(plain)) return false;
      rest.remove_prefix(slash + 2);
      continue;
    }
    // A \u escape (a surrogate pair takes two): the scanner decodes it.
    scanner scan(rest.substr(slash));
    char decoded[4];
    char* end = decoded;
    if (!scan.escape_at_start(end)) return false;
    if (!output->add(std::string_view(decoded, static_cast<std::size_t>(end - decoded)))) return false;
    rest.remove_prefix(slash + scan.position());
  }
  return output->flush();
}

} // namespace velmaris::server
