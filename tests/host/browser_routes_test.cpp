#include "server/browser_routes.hpp"

#include <gtest/gtest.h>

using namespace velmaris::server;

TEST(browser_routes, new_names_follow_the_windows_rules)
{
  const std::string chinese66 = [] {
    std::string s;
    for (int i = 0; i < 66; ++i) s += "图";
    return s;
  }();
  const struct {
    std::string typed;
    std::optional<std::string> usable;
  } cases[] = {
    {"plan", "plan"},
    {"  plan  ", "plan"},
    {"\xE3\x80\x80plan\t", "plan"}, // ideographic space and tab are trimmed
    {"", std::nullopt},
    {"   ", std::nullopt},
    {".", std::nullopt},
    {"..", std::nullopt},
    {" .hidden", std::nullopt},
    {"name.", std::nullopt},
    {"a:b", std::nullopt},
    {"a\"b", std::nullopt},
    {"a*b", std::nullopt},
    {"a/b", std::nullopt},
    {"a<b", std::nullopt},
    {"a>b", std::nullopt},
    {"a?b", std::nullopt},
    {"a\\b", std::nullopt},
    {"a|b", std::nullopt},
    {"a\x01" "b", std::nullopt},
    {"con.smm", std::nullopt},
    {"CON", std::nullopt},
    {"Prn.txt", std::nullopt},
    {"aux", std::nullopt},
    {"nul.md", std::nullopt},
    {"COM3", std::nullopt},
    {"lpt1.txt", std::nullopt},
    {"COM0", "COM0"},
    {"COM10", "COM10"},
    {"console", "console"},
    {"a.con", "a.con"},
    {chinese66, chinese66},
    {chinese66 + "图", std::nullopt}, // 201 bytes
    {std::string(200, 'a'), std::string(200, 'a')},
    {std::string(201, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(usable_new_name(c.typed), c.usable);
  }
}

TEST(browser_routes, new_files_open_as_one_node_maps)
{
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
    {"plan.smm", "{\n  \"data\": {\n    \"text\": \"plan\"\n  },\n  \"children\": []\n}"},
    {"notes.txt.smm", "{\n  \"data\": {\n    \"text\": \"notes\"\n  },\n  \"children\": []\n}"},
    {"a\"b.json", "{\n  \"data\": {\n    \"text\": \"a\\\"b\"\n  },\n  \"children\": []\n}"},
    {"计划.smm", "{\n  \"data\": {\n    \"text\": \"计划\"\n  },\n  \"children\": []\n}"},
    {"Plan.MD", ""},
    {"idea.mm", "<map version=\"1.0.1\">\n  <node TEXT=\"idea\"/>\n</map>\n"},
    {"a&b<c>.MM", "<map version=\"1.0.1\">\n  <node TEXT=\"a&amp;b&lt;c&gt;\"/>\n</map>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(new_file_template(c.name), c.content);
  }
}
