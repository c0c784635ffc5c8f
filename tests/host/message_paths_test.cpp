#include "platform/message_paths.hpp"
#include "platform/navigation_policy.hpp"

#include <gtest/gtest.h>

using namespace velmaris::platform;

TEST(message_paths, paths_are_resolved_by_the_rules_of_each_system)
{
  const struct {
    path_style style;
    std::string text;
    std::optional<std::string> resolved;
  } cases[] = {
    {path_style::posix, "/home/me/a.smm", "/home/me/a.smm"},
    {path_style::posix, "/home/me/a\\b.md", "/home/me/a\\b.md"}, // a backslash in a Linux name stays
    {path_style::posix, "\\home\\me\\My Maps\\a.smm", "/home/me/My Maps/a.smm"}, // a file:// link as the page writes it
    {path_style::posix, "/tmp/a|b.txt", "/tmp/a|b.txt"},
    {path_style::posix, "maps/a.smm", std::nullopt},
    {path_style::posix, "C:\\Users\\me\\a.smm", std::nullopt},
    {path_style::posix, "\\\\server\\share\\x.md", std::nullopt},
    {path_style::posix, "", std::nullopt},
    {path_style::windows, "C:\\Users\\me\\notes.md", "C:\\Users\\me\\notes.md"},
    {path_style::windows, "d:/maps/b.smm", "d:\\maps\\b.smm"},
    {path_style::windows, "\\\\server\\share\\x.md", "\\\\server\\share\\x.md"},
    {path_style::windows, "server\\share\\x.md", std::nullopt},
    {path_style::windows, "/home/me/a.smm", std::nullopt},
    {path_style::windows, "C:", std::nullopt},
    {path_style::windows, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(resolve_message_path(c.text, c.style), c.resolved);
  }
}

TEST(message_paths, copied_file_lists_carry_any_file_name)
{
  using list = std::vector<std::string>;
  const struct {
    std::string text;
    list paths;
  } cases[] = {
    {"C:\\a.txt|C:\\b.txt", {"C:\\a.txt", "C:\\b.txt"}},
    {"/home/me/a.txt", {"/home/me/a.txt"}},
    {"/home/me/a.txt|/home/me/b.txt", {"/home/me/a.txt", "/home/me/b.txt"}},
    {R"(["/tmp/a|b.txt","/tmp/新 c.md"])", {"/tmp/a|b.txt", "/tmp/新 c.md"}},
    {R"(["/tmp/line\nbreak"])", {"/tmp/line\nbreak"}},
    {R"(["/tmp/a", 3])", {}},
    {R"(["/tmp/a")", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_path_list(c.text), c.paths);
  }
}

TEST(navigation_policy, the_view_stays_on_the_hosts_pages)
{
  navigation_policy policy("http://127.0.0.1:3461");
  const struct {
    std::string url;
    bool may_navigate;
    bool opens_outside;
  } cases[] = {
    {"http://127.0.0.1:3461", true, false},
    {"http://127.0.0.1:3461/", true, false},
    {"http://127.0.0.1:3461/app/x.js?a=1", true, false},
    {"http://127.0.0.1:34610/", false, true}, // another port is another site
    {"http://127.0.0.1:3462/", false, true},
    {"about:blank", true, false},
    {"about:srcdoc", true, false},
    {"blob:http://127.0.0.1:3461/5f0c", true, false},
    {"blob:https://example.org/5f0c", false, false},
    {"https://example.org/a", false, true},
    {"HTTPS://example.org/a", false, false},
    {"file:///home/me/a.smm", false, false},
    {"javascript:alert(1)", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(policy.may_navigate(c.url), c.may_navigate);
    EXPECT_EQ(policy.opens_outside(c.url), c.opens_outside);
  }
}
