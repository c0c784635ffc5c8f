#include "script_text.hpp"
#include "server/placeholders.hpp"

#include <gtest/gtest.h>

using namespace velmaris;

TEST(script_text, escaping_table)
{
  const struct {
    const char* input;
    const char* line_separators;
    const char* single_quotes;
  } cases[] = {
    {R"({"a":"plain"})", R"({"a":"plain"})", R"({"a":"plain"})"},
    {"{\"a\":\"x\xE2\x80\xA8y\"}", R"({"a":"x\u2028y"})", R"({"a":"x\u2028y"})"},
    {"\xE2\x80\xA9", R"(\u2029)", R"(\u2029)"},
    {R"({"url":"https://x/it's"})", R"({"url":"https://x/it's"})", R"({"url":"https://x/it\'s"})"},
    {R"({"a":"q\"b\\c"})", R"({"a":"q\"b\\c"})", R"({"a":"q\\"b\\\\c"})"},
    {"\xE2\x80\xA7\xE2\x80", "\xE2\x80\xA7\xE2\x80", "\xE2\x80\xA7\xE2\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(escape_line_separators(c.input), c.line_separators);
    EXPECT_EQ(escape_for_single_quotes(c.input), c.single_quotes);
  }
}

TEST(placeholders, every_occurrence_is_filled_in_order)
{
  server::placeholder_values values{"1.0.9", "dev-id", "7", "true", R"({"version":"2.0.0"})"};
  auto filled = server::fill_placeholders(
    "v=__APP_VERSION__ id=__DEVICE_ID__ n=__USAGE_COUNT__ p=__IS_PORTABLE__ u='__HAS_UPDATE_JSON__' again=__APP_VERSION__",
    values);
  EXPECT_EQ(filled, R"(v=1.0.9 id=dev-id n=7 p=true u='{"version":"2.0.0"}' again=1.0.9)");
}
