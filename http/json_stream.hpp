#pragma once
#include "http/json_scan.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmaris::server {

// Where the decoded text of a string goes, in order and in pieces of any size
// (a piece is only valid during the call).
class text_output {
public:
  virtual ~text_output() = default;
  virtual void put(std::string_view piece) = 0;
  // Where the output would have the next bytes decoded (empty: anywhere). A
  // put() of bytes decoded there, from its start, takes them without a copy;
  // the room may move after each put().
  virtual std::span<char> room() { return {}; }
};

// Checks JSON text that arrives in consecutive pieces (a request body as it is
// received) exactly as scan_json checks a whole text, in one walk over the
// bytes: nothing is kept of a piece once it has been looked at. A top-level
// object is outlined on the way (its members' keys decoded, where their values
// stand in the text), and the string value of a top-level member can be decoded
// in the same walk: when such a value starts, `decode_member` is asked with the
// member's key and answers where the text goes (null: nowhere). The decoded
// text of a body that turns out invalid is incomplete: its taker throws it away.
class json_stream_scanner {
public:
  using member_decoder = std::function<text_output*(std::string_view key, std::size_t value_start)>;

  explicit json_stream_scanner(member_decoder decode_member = {});

  // The next piece of the text; false once what came so far cannot begin a JSON value.
  bool feed(std::string_view piece);
  // After the last piece: whether the whole text was exactly one JSON value.
  bool finish();

  bool failed() const { return state_ == state::failed; }
  // Bytes fed so far.
  std::size_t size() const { return fed_; }
  // The outline scan_json gives of `text`, the whole text that was fed, once
  // finish() accepted it.
  json_outline outline(std::string_view text) const;

private:
  enum class state : std::uint8_t {
    bom,             // at the very start: a byte-order mark may come
    value,           // a value must come
    element_or_end,  // after '[': a value or ']'
    key_or_end,      // after '{': a key or '}'
    key,             // after ',' in an object
    colon,           // after a key
    after_value,     // ',' or the closer of the innermost container
    done,            // the value is complete: only white space may follow
    string,          // inside a string literal
    escape,          // after a backslash in a string
    hex,             // in the four digits of a \u escape
    low_backslash,   // after a high surrogate: its low half's '\' must follow
    low_u,           // ... and its 'u'
    utf8,            // inside a multi-byte UTF-8 sequence
    number,          // inside a number (number_ tells where)
    literal,         // inside true, false or null
    failed,
  };
  enum class number_part : std::uint8_t { minus, zero, integer, dot, fraction, exponent, exponent_sign, exponent_digits };

  struct member {
    std::string key;
    std::size_t value_start = 0;
    std::size_t value_end = 0;
  };

  const char* step(const char* at, const char* end);
  const char* string_bytes(const char* at, const char* end);
  template <bool decode> const char* string_blocks(const char* at, const char* end);
  const char* escape_byte(const char* at);
  bool begin_value(char c, std::size_t offset);
  void value_done(std::size_t end_offset);
  // Decoded bytes gather in a buffer and go to the output in large pieces.
  void emit(const char* from, const char* to)
  {
    if (!output_) return;
    auto size = static_cast<std::size_t>(to - from);
    if (size >= 8 && size <= 16 && gathered_ + 16 <= gather_size_) {
      // A short run between escapes: two overlapping word copies instead of a call.
      char* into = gather_at_ + gathered_;
      std::memcpy(into, from, 8);
      std::memcpy(into + size - 8, to - 8, 8);
      gathered_ += size;
      return;
    }
    if (gathered_ + size > gather_size_) flush_output();
    if (size >= gather_size_) return output_->put(std::string_view(from, size));
    std::memcpy(gather_at_ + gathered_, from, size);
    gathered_ += size;
  }
  void emit(char c)
  {
    if (!output_) return;
    if (gathered_ == gather_size_) flush_output();
    gather_at_[gathered_++] = c;
  }
  void flush_output()
  {
    if (gathered_ != 0) output_->put(std::string_view(gather_at_, gathered_));
    gathered_ = 0;
    if (output_) gather_into_room();
  }
  void begin_output(text_output* output)
  {
    output_ = output;
    if (output_) gather_into_room();
  }
  // The decoded bytes gather in the output's room when it offers enough of
  // it, else in a buffer of our own.
  void gather_into_room()
  {
    auto room = output_->room();
    if (room.size() >= least_room) {
      gather_at_ = room.data();
      gather_size_ = room.size();
      return;
    }
    if (!gather_) gather_ = std::make_unique<char[]>(gather_room);
    gather_at_ = gather_.get();
    gather_size_ = gather_room;
  }
  void fail() { state_ = state::failed; }

  class key_output : public text_output {
  public:
    std::string* key = nullptr;
    void put(std::string_view piece) override { key->append(piece); }
  };

  member_decoder decode_member_;
  state state_ = state::bom;
  number_part number_ = number_part::minus;
  std::vector<char> open_; // the closers of the containers entered, innermost last
  std::size_t fed_ = 0;    // bytes of the pieces before the current one
  const char* piece_ = nullptr; // the start of the current piece
  std::size_t bom_matched_ = 0;
  std::string_view literal_;   // the rest of a literal still to come
  std::uint32_t code_ = 0;     // a \u escape's value so far
  std::uint32_t high_ = 0;     // the high surrogate waiting for its low half
  int hex_left_ = 0;
  bool low_half_ = false;      // the \u digits being read are a low surrogate's
  int utf8_left_ = 0;          // continuation bytes still to come
  unsigned char utf8_low_ = 0x80, utf8_high_ = 0xBF; // the range of the next one
  text_output* output_ = nullptr; // where the current string's text goes
  static constexpr std::size_t gather_room = 64 * 1024;
  // An output's room smaller than this is not used.
  static constexpr std::size_t least_room = 4096;
  std::unique_ptr<char[]> gather_;
  char* gather_at_ = nullptr;     // where the decoded bytes gather: gather_ or the output's room
  std::size_t gather_size_ = 0;   // the room there
  std::size_t gathered_ = 0;
  bool string_is_key_ = false;
  key_output key_output_;

  // The outline.
  std::size_t value_start_ = 0, value_end_ = 0;
  bool top_is_object_ = false;
  bool member_value_next_ = false; // a top-level member's value is the next value
  bool in_member_value_ = false;
  std::vector<member> members_;
};

} // namespace velmaris::server
