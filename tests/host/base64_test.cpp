#include "base/base64.hpp"

#include <gtest/gtest.h>

using namespace velmaris;
using namespace std::literals;

TEST(base64, encodes_with_padding)
{
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foobar", "Zm9vYmFy"},
    {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode_base64(c.bytes), c.text);
    EXPECT_EQ(decode_base64(c.text), c.bytes);
  }
}

TEST(base64, decoding_is_strict)
{
  const std::string_view refused[] = {
    "Z",         // a length that is not a multiple of four
    "Zg",        // missing padding
    "Zg=",       // short padding
    "Zm9v=",     //
    "Zm9v\n",    // white space
    " Zm9v",     //
    "Zm9-",      // URL-safe alphabet
    "Zm9_",      //
    "Zm9!",      // outside the alphabet
    "Z!9v",      //
    "Zm9\x80",   //
    "Zm9\0"sv,   //
    "Z===",      // too much padding
    "Zg==Zg==",  // padding inside
    "Z=g=",      //
    "Zg=a",      //
    "Zh==",      // stray bits after the last byte
    "Zm9=",      //
    "====",      //
  };
  for (auto text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode_base64(text), std::nullopt);
  }
}

TEST(base64, round_trips_every_byte_value)
{
  std::string bytes;
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  for (std::size_t cut = 0; cut < 4; ++cut) {
    auto part = bytes.substr(cut);
    EXPECT_EQ(decode_base64(encode_base64(part)), part);
  }
}
