#include "http/json_stream.hpp"

#include "base/utf8.hpp"
#include "http/json_text.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace velmaris::server {
namespace {

using namespace json_text;

// A block of string bytes looked at together.
constexpr std::size_t block = 16;

// The bytes of the block at `at` that end a plain run, one bit each (bit i:
// at[i]): '"', '\\', control bytes and bytes of 0x80 and above. With `into`,
// the block is also copied there as it stands.
inline std::uint32_t stops_in_block(const char* at, char* into)
{
#if defined(__SSE2__) || defined(_M_X64)
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  if (into) _mm_storeu_si128(reinterpret_cast<__m128i*>(into), bytes);
  // Compared as signed bytes, those of 0x80 and above are below 0x20 too.
  __m128i low = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
  __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
  __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(low, _mm_or_si128(quote, backslash))));
#else
  if (into) std::memcpy(into, at, block);
  std::uint32_t stops = 0;
  for (std::size_t i = 0; i < block; ++i)
    if (!plain_byte[static_cast<unsigned char>(at[i])]) stops |= 1u << i;
  return stops;
#endif
}

// Copies the block at `from` to `into`.
inline void copy_block(const char* from, char* into)
{
#if defined(__SSE2__) || defined(_M_X64)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(into), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
#else
  std::memcpy(into, from, block);
#endif
}

} // namespace

json_stream_scanner::json_stream_scanner(member_decoder decode_member) : decode_member_(std::move(decode_member)) {}

bool json_stream_scanner::feed(std::string_view piece)
{
  if (state_ == state::failed) return false;
  const char* at = piece.data();
  const char* end = at + piece.size();
  piece_ = at;
  while (at < end && state_ != state::failed) at = step(at, end);
  fed_ += piece.size();
  piece_ = nullptr;
  return state_ != state::failed;
}

bool json_stream_scanner::finish()
{
  if (state_ == state::number) {
    bool complete = number_ == number_part::zero || number_ == number_part::integer || number_ == number_part::fraction ||
                    number_ == number_part::exponent_digits;
    if (!complete) return fail(), false;
    value_done(fed_);
  }
  if (state_ != state::done) fail();
  return state_ == state::done;
}

json_outline json_stream_scanner::outline(std::string_view text) const
{
  json_outline outline;
  outline.value = text.substr(value_start_, value_end_ - value_start_);
  outline.is_object = top_is_object_;
  outline.members.reserve(members_.size());
  for (const auto& member : members_)
    outline.members.push_back(
      json_member{member.key, text.substr(member.value_start, member.value_end - member.value_start), std::nullopt});
  return outline;
}

// One step from `at` (before `end`): consumes some bytes and answers where the
// next step starts (the same byte when a number ended there).
const char* json_stream_scanner::step(const char* at, const char* end)
{
  const char c = *at;
  auto offset = [&](const char* p) { return fed_ + static_cast<std::size_t>(p - piece_); };
  switch (state_) {
  case state::string:
    return string_bytes(at, end);
  case state::bom: {
    static constexpr char mark[] = "\xEF\xBB\xBF";
    if (c == mark[bom_matched_]) {
      if (++bom_matched_ == 3) state_ = state::value;
      return at + 1;
    }
    if (bom_matched_ != 0) return fail(), at;
    state_ = state::value;
    return at;
  }
  case state::value:
    if (is_space(c)) return at + 1;
    if (!begin_value(c, offset(at))) fail();
    return at + 1;
  case state::element_or_end:
    if (is_space(c)) return at + 1;
    if (c == ']') {
      open_.pop_back();
      value_done(offset(at) + 1);
      return at + 1;
    }
    state_ = state::value;
    return at;
  case state::key_or_end:
  case state::key:
    if (is_space(c)) return at + 1;
    if (c == '}' && state_ == state::key_or_end) {
      open_.pop_back();
      value_done(offset(at) + 1);
      return at + 1;
    }
    if (c != '"') return fail(), at;
    string_is_key_ = true;
    begin_output(nullptr);
    if (open_.size() == 1 && top_is_object_) {
      members_.emplace_back();
      key_output_.key = &members_.back().key;
      begin_output(&key_output_);
    }
    state_ = state::string;
    return at + 1;
  case state::colon:
    if (is_space(c)) return at + 1;
    if (c != ':') return fail(), at;
    member_value_next_ = open_.size() == 1 && top_is_object_;
    state_ = state::value;
    return at + 1;
  case state::after_value:
    if (is_space(c)) return at + 1;
    if (c == ',') {
      state_ = open_.back() == '}' ? state::key : state::value;
      return at + 1;
    }
    if (c != open_.back()) return fail(), at;
    open_.pop_back();
    value_done(offset(at) + 1);
    return at + 1;
  case state::done:
    if (!is_space(c)) fail();
    return at + 1;
  case state::escape:
    return escape_byte(at);
  case state::hex: {
    int digit = hex_value(c);
    if (digit < 0) return fail(), at;
    code_ = code_ * 16 + static_cast<std::uint32_t>(digit);
    if (--hex_left_ > 0) return at + 1;
    if (low_half_) {
      if (code_ < 0xDC00 || code_ > 0xDFFF) return fail(), at;
      code_ = 0x10000 + ((high_ - 0xD800) << 10) + (code_ - 0xDC00);
    } else if (code_ >= 0xDC00 && code_ <= 0xDFFF) { // a low surrogate first
      return fail(), at;
    } else if (code_ >= 0xD800 && code_ <= 0xDBFF) {
      high_ = code_;
      state_ = state::low_backslash;
      return at + 1;
    }
    char decoded[4];
    char* out = decoded;
    put_utf8(out, code_);
    emit(decoded, out);
    state_ = state::string;
    return at + 1;
  }
  case state::low_backslash:
    if (c != '\\') return fail(), at;
    state_ = state::low_u;
    return at + 1;
  case state::low_u:
    if (c != 'u') return fail(), at;
    state_ = state::hex;
    hex_left_ = 4;
    code_ = 0;
    low_half_ = true;
    return at + 1;
  case state::utf8: {
    auto b = static_cast<unsigned char>(c);
    if (b < utf8_low_ || b > utf8_high_) return fail(), at;
    utf8_low_ = 0x80;
    utf8_high_ = 0xBF;
    emit(at, at + 1);
    if (--utf8_left_ == 0) state_ = state::string;
    return at + 1;
  }
  case state::number: {
    bool digit = is_digit(c);
    switch (number_) {
    case number_part::minus:
      if (!digit) return fail(), at;
      number_ = c == '0' ? number_part::zero : number_part::integer;
      return at + 1;
    case number_part::integer:
      if (digit) return at + 1;
      [[fallthrough]];
    case number_part::zero:
      if (c == '.') return number_ = number_part::dot, at + 1;
      if (c == 'e' || c == 'E') return number_ = number_part::exponent, at + 1;
      break;
    case number_part::dot:
      if (!digit) return fail(), at;
      number_ = number_part::fraction;
      return at + 1;
    case number_part::fraction:
      if (digit) return at + 1;
      if (c == 'e' || c == 'E') return number_ = number_part::exponent, at + 1;
      break;
    case number_part::exponent:
      if (c == '+' || c == '-') return number_ = number_part::exponent_sign, at + 1;
      if (!digit) return fail(), at;
      number_ = number_part::exponent_digits;
      return at + 1;
    case number_part::exponent_sign:
      if (!digit) return fail(), at;
      number_ = number_part::exponent_digits;
      return at + 1;
    case number_part::exponent_digits:
      if (digit) return at + 1;
      break;
    }
    value_done(offset(at)); // the byte after the number is read in the next step
    return at;
  }
  case state::literal:
    if (c != literal_.front()) return fail(), at;
    literal_.remove_prefix(1);
    if (literal_.empty()) value_done(offset(at) + 1);
    return at + 1;
  case state::failed:
    return end;
  }
  return end;
}

// The first byte of a value, at `offset` in the whole text.
bool json_stream_scanner::begin_value(char c, std::size_t offset)
{
  if (open_.empty()) {
    value_start_ = offset;
  } else if (member_value_next_) {
    member_value_next_ = false;
    in_member_value_ = true;
    members_.back().value_start = offset;
  }
  switch (c) {
  case '{':
    if (open_.empty()) top_is_object_ = true;
    open_.push_back('}');
    state_ = state::key_or_end;
    return true;
  case '[':
    open_.push_back(']');
    state_ = state::element_or_end;
    return true;
  case '"':
    string_is_key_ = false;
    begin_output(in_member_value_ && open_.size() == 1 && decode_member_ ? decode_member_(members_.back().key, offset)
                                                                         : nullptr);
    state_ = state::string;
    return true;
  case 't': literal_ = "rue"; break;
  case 'f': literal_ = "alse"; break;
  case 'n': literal_ = "ull"; break;
  case '-': number_ = number_part::minus; state_ = state::number; return true;
  case '0': number_ = number_part::zero; state_ = state::number; return true;
  default:
    if (!is_digit(c)) return false;
    number_ = number_part::integer;
    state_ = state::number;
    return true;
  }
  state_ = state::literal;
  return true;
}

// A value ended just before `end_offset`.
void json_stream_scanner::value_done(std::size_t end_offset)
{
  if (open_.empty()) {
    value_end_ = end_offset;
    state_ = state::done;
    return;
  }
  if (in_member_value_ && open_.size() == 1) {
    members_.back().value_end = end_offset;
    in_member_value_ = false;
  }
  state_ = state::after_value;
}

// The bytes of a string from `at`, a block at a time while whole blocks are
// left: plain bytes, one-letter escapes and whole UTF-8 sequences. Decoded
// bytes (with `decode`) go straight into the gathering buffer: a block is
// stored at once, and each escape in it moves the write position on by the
// plain bytes before it, puts its character and stores the block's rest again
// one byte further back, so that all the stops of a block are found with one
// look at it. Stops at anything else (the closing quote, a \u escape, what is
// invalid or cut by the piece's end), which string_bytes reads byte by byte.
template <bool decode>
const char* json_stream_scanner::string_blocks(const char* at, const char* end)
{
  char* out = decode ? gather_at_ + gathered_ : nullptr;
  while (static_cast<std::size_t>(end - at) >= block) {
    if constexpr (decode) {
      // Room for a block stored again after an escape at its end, and one UTF-8 sequence.
      if (gather_at_ + gather_size_ - out < static_cast<std::ptrdiff_t>(2 * block + 4)) {
        gathered_ = static_cast<std::size_t>(out - gather_at_);
        flush_output();
        out = gather_at_;
      }
    }
    const char* const base = at;
    const char* const block_end = base + block;
    // From `out` on, the buffer holds the text from `at` to the block's end.
    std::uint32_t stops = stops_in_block(at, out);
    while (stops != 0) {
      const char* stop = base + std::countr_zero(stops);
      if constexpr (decode) out += stop - at;
      at = stop;
      auto c = static_cast<unsigned char>(*at);
      if (c == '\\') {
        if (end - at < 2) goto stopped;
        char letter = short_escape(at[1]);
        if (!letter) goto stopped;
        at += 2;
        if constexpr (decode) {
          *out++ = letter;
          if (at < block_end) {
            if (end - at >= static_cast<std::ptrdiff_t>(block)) copy_block(at, out);
            else std::memcpy(out, at, static_cast<std::size_t>(block_end - at));
          }
        }
      } else if (c >= 0x80) {
        auto [length, low, high] = utf8_lead_of(c);
        if (length == 0 || static_cast<std::size_t>(end - at) < length) goto stopped;
        auto second = static_cast<unsigned char>(at[1]);
        if (second < low || second > high) goto stopped;
        for (std::size_t i = 2; i < length; ++i) {
          auto next = static_cast<unsigned char>(at[i]);
          if (next < 0x80 || next > 0xBF) goto stopped;
        }
        if constexpr (decode) {
          for (std::size_t i = 0; i < length; ++i) out[i] = at[i]; // the sequence may go past the block
          out += length;
        }
        at += length;
      } else {
        goto stopped;
      }
      // The stops left are those after what was just taken.
      stops &= ~0u << static_cast<unsigned>(at - base);
    }
    if (at < block_end) {
      if constexpr (decode) out += block_end - at;
      at = block_end;
    }
  }
stopped:
  if constexpr (decode) gathered_ = static_cast<std::size_t>(out - gather_at_);
  return at;
}

// The bytes of a string from `at`: plain runs and whole UTF-8 sequences go on
// as they stand; an escape, the closing quote or the piece's end stops the run.
const char* json_stream_scanner::string_bytes(const char* at, const char* end)
{
  for (;;) {
    at = output_ ? string_blocks<true>(at, end) : string_blocks<false>(at, end);
    const char* run = at;
    while (at < end && plain_byte[static_cast<unsigned char>(*at)]) ++at;
    emit(run, at);
    if (at == end) return at;
    auto c = static_cast<unsigned char>(*at);
    if (c >= 0x80) {
      auto [length, low, high] = utf8_lead_of(c); // the allowed range of the second byte
      if (length == 0) return fail(), at;
      const char* lead = at;
      int left = static_cast<int>(length) - 1;
      ++at;
      for (; left > 0; --left, ++at) {
        if (at == end) { // the sequence goes on in the next piece
          emit(lead, at);
          utf8_left_ = left;
          utf8_low_ = low;
          utf8_high_ = high;
          state_ = state::utf8;
          return at;
        }
        auto b = static_cast<unsigned char>(*at);
        if (b < low || b > high) return fail(), at;
        low = 0x80;
        high = 0xBF;
      }
      emit(lead, at);
      continue;
    }
    if (c == '\\' && end - at >= 2) {
      // A one-letter escape whole in this piece is read here, in the run's stride.
      if (char plain = short_escape(at[1])) {
        emit(plain);
        at += 2;
        continue;
      }
    }
    if (c == '"') {
      flush_output();
      output_ = nullptr;
      if (string_is_key_) {
        string_is_key_ = false;
        state_ = state::colon;
      } else {
        value_done(fed_ + static_cast<std::size_t>(at - piece_) + 1);
      }
      return at + 1;
    }
    if (c != '\\') return fail(), at; // a control character
    state_ = state::escape;
    return at + 1;
  }
}

const char* json_stream_scanner::escape_byte(const char* at)
{
  char c = *at;
  if (c == 'u') {
    state_ = state::hex;
    hex_left_ = 4;
    code_ = 0;
    low_half_ = false;
    return at + 1;
  }
  char plain = short_escape(c);
  if (!plain) return fail(), at;
  emit(plain);
  state_ = state::string;
  return at + 1;
}

} // namespace velmaris::server
