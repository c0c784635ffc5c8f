#include "script_text.hpp"
#include "server/placeholders.hpp"

#include <gtest/gtest.h>

using namespace velmaris;

TEST(script_text, escaping_table)
{
  const struct {
    const char* input;
    const char* line_separators;
  } cases[] = {
    {R"({"a":"plain"})", R"({"a":"plain"})"},
    {"{\"a\":\"x\xE2\x80\xA8y\"}", R"({"a":"x\u2028y"})"},
    {"\xE2\x80\xA9", R"(\u2029)"},
    {R"({"url":"https://x/it's"})", R"({"url":"https://x/it's"})"},
    {R"({"a":"q\"b\\c"})", R"({"a":"q\"b\\c"})"},
    {"\xE2\x80\xA7\xE2\x80", "\xE2\x80\xA7\xE2\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(escape_line_separators(c.input), c.line_separators);
  }
}

TEST(page_config, one_json_object_that_cannot_close_its_element)
{
  const struct {
    server::placeholder_values values;
    const char* json;
  } cases[] = {
    {{"1.0.9", "dev-id", "7", "true", R"({"version":"2.0.0","url":"https://x/it's"})"},
     R"({"version":"1.0.9","deviceId":"dev-id","usageCount":7,"portable":true,"update":{"version":"2.0.0","url":"https://x/it's"}})"},
    {{"1.0.9", "", "0", "false", "null"},
     R"({"version":"1.0.9","deviceId":"","usageCount":0,"portable":false,"update":null})"},
    {{"1.0.9", "</script><script>x()</script>", "12x", "yes", R"({"url":"a&b<!--"})"},
     R"({"version":"1.0.9","deviceId":"\u003c/script\u003e\u003cscript\u003ex()\u003c/script\u003e","usageCount":0,"portable":false,"update":{"url":"a\u0026b\u003c!--"}})"},
    {{"1.0.9", "id", "3", "true", "{broken"},
     R"({"version":"1.0.9","deviceId":"id","usageCount":3,"portable":true,"update":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values.device_id + " " + c.values.has_update_json);
    EXPECT_EQ(server::page_config_json(c.values), c.json);
  }
}

TEST(page_config, the_marker_of_the_page_is_filled)
{
  server::placeholder_values values{"1.0.9", "dev-id", "7", "true", "null"};
  EXPECT_EQ(server::fill_placeholders(R"(<script type="application/json" id="pageConfig">__PAGE_CONFIG__</script>)", values),
            R"(<script type="application/json" id="pageConfig">{"version":"1.0.9","deviceId":"dev-id","usageCount":7,"portable":true,"update":null}</script>)");
  EXPECT_EQ(server::fill_placeholders("no marker", values), "no marker");
}
