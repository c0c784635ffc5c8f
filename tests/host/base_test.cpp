#include "base/ascii_text.hpp"
#include "base/file_read.hpp"
#include "base/utf8.hpp"
#include "temp_folder.hpp"

#include <fstream>
#include <gtest/gtest.h>

using namespace velmaris;

TEST(base, read_file_reads_up_to_its_limit_and_names_the_failure)
{
  test_support::temp_folder folder;
  auto file = folder.path() / "a.txt";
  std::ofstream(file, std::ios::binary) << "#!/bin/sh\necho hi\n";
  const struct {
    std::filesystem::path path;
    std::size_t limit;
    std::optional<std::string> bytes;
    std::string error;
  } cases[] = {
    {file, whole_file, "#!/bin/sh\necho hi\n", ""},
    {file, 2, "#!", ""},
    {file, 0, "", ""},
    {folder.path() / "missing.txt", whole_file, std::nullopt, "No such file or directory"},
    {folder.path(), whole_file, std::nullopt, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string() + " " + std::to_string(c.limit));
    auto read = read_file(c.path, c.limit);
    ASSERT_EQ(read.has_value(), c.bytes.has_value());
    if (c.bytes) EXPECT_EQ(*read, *c.bytes);
    else EXPECT_EQ(read.error(), c.error);
  }
#ifndef _WIN32
  // Files that announce no size are read all the same.
  auto mounts = read_file("/proc/self/mounts");
  ASSERT_TRUE(mounts);
  EXPECT_NE(mounts->find(' '), std::string::npos);
#endif
}

TEST(base, utf8_is_read_one_way)
{
  const struct {
    std::string text;
    char32_t first;
    std::size_t length;
    std::optional<std::size_t> invalid_at;
    std::string valid;
  } cases[] = {
    {"a", U'a', 1, std::nullopt, "a"},
    {"\xC3\xA9x", 0xE9, 2, std::nullopt, "\xC3\xA9x"},
    {"\xE4\xB8\xAD", 0x4E2D, 3, std::nullopt, "\xE4\xB8\xAD"},
    {"\xF0\x9F\x98\x80", 0x1F600, 4, std::nullopt, "\xF0\x9F\x98\x80"},
    {"\xC0\xAF", 0xFFFD, 1, 0, "\xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong
    {"\xED\xA0\x80", 0xFFFD, 1, 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
    {"\xE4\xB8", 0xFFFD, 2, 0, "\xEF\xBF\xBD"},                    // cut off
    {"a\xFF", U'a', 1, 1, "a\xEF\xBF\xBD"},
    // Runs of ASCII longer than a word, before and after other sequences.
    {"abcdefghijklmnopq", U'a', 1, std::nullopt, "abcdefghijklmnopq"},
    {"abcdefgh\xFF", U'a', 1, 8, "abcdefgh\xEF\xBF\xBD"},
    {"abcdefg\xC3\xA9hijklmnopqr\xFFst", U'a', 1, 20, "abcdefg\xC3\xA9hijklmnopqr\xEF\xBF\xBDst"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto [code, length] = decode_utf8(c.text);
    EXPECT_EQ(code, c.first);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(first_invalid_utf8(c.text), c.invalid_at);
    EXPECT_EQ(to_valid_utf8(c.text), c.valid);
  }
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80 \xC2\xA0" "a b\t\xE2\x80\xA9"), "a b");
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x80"), "");
  EXPECT_EQ(count_characters("a\xE4\xB8\xAD\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(first_characters("a\xE4\xB8\xAD\xF0\x9F\x98\x80", 2), "a\xE4\xB8\xAD");
}

TEST(base, percent_decoding_of_queries_and_file_links)
{
  const struct {
    const char* text;
    bool plus_is_space;
    std::optional<std::string> decoded;
  } cases[] = {
    {"a+b%20c", true, "a b c"},
    {"a+b%20c", false, "a+b c"},
    {"%E4%BD%A0%e5%a5%bd", false, "\xE4\xBD\xA0\xE5\xA5\xBD"},
    {"C:/maps/plan.smm", false, "C:/maps/plan.smm"},
    {"%", true, std::nullopt},
    {"%4", true, std::nullopt},
    {"%4g", false, std::nullopt},
    {"%FF", true, "\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(velmaris::percent_decoded(c.text, c.plus_is_space), c.decoded);
  }
}
