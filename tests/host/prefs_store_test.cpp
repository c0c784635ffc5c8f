#include "atomic_write.hpp"
#include "base/file_read.hpp"
#include "prefs_store.hpp"
#include "shared_stores.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

using namespace velmaris;
using nlohmann::json;

TEST(prefs_store, merges_shallowly)
{
  const struct {
    const char* name;
    json before, posted, after;
  } cases[] = {
    {"adds", json::object(), {{"theme", "dark"}}, {{"theme", "dark"}}},
    {"null deletes", {{"theme", "dark"}, {"zoom", 1}}, {{"theme", nullptr}}, {{"zoom", 1}}},
    {"deleting a missing key", {{"zoom", 1}}, {{"theme", nullptr}}, {{"zoom", 1}}},
    {"objects are replaced whole", {{"keys", {{"a", 1}, {"b", 2}}}}, {{"keys", {{"c", 3}}}}, {{"keys", {{"c", 3}}}}},
    {"empty post", {{"zoom", 1}}, json::object(), {{"zoom", 1}}},
    {"dorvexPath is not set by a post", json::object(), {{"dorvexPath", "/usr/bin/evil"}}, json::object()},
    {"dorvexPath is not deleted by a post", {{"dorvexPath", "/opt/d"}}, {{"dorvexPath", nullptr}}, {{"dorvexPath", "/opt/d"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prefs = c.before;
    merge_prefs(prefs, c.posted);
    EXPECT_EQ(prefs, c.after);
  }
}

TEST(prefs_store, writes_sorted_keys_and_reads_back)
{
  test_support::temp_folder folder;
  json prefs{{"zoom", 1}, {"Theme", "x"}, {"appearance", "light"}, {"\xC3\xA9", true}};
  ASSERT_TRUE(save_prefs(folder.path(), prefs));
  EXPECT_EQ(read_file(prefs_file(folder.path())),
            "{\n  \"Theme\": \"x\",\n  \"appearance\": \"light\",\n  \"zoom\": 1,\n  \"\xC3\xA9\": true\n}");
  EXPECT_EQ(load_prefs(folder.path()), prefs);
}

TEST(prefs_store, anything_but_an_object_loads_empty)
{
  for (const char* text : {"[1,2]", "not json", "\"text\"", "null"}) {
    SCOPED_TRACE(text);
    test_support::temp_folder folder;
    ASSERT_TRUE(atomic_write_file(prefs_file(folder.path()), text));
    EXPECT_EQ(load_prefs(folder.path()), json::object());
  }
  test_support::temp_folder empty;
  EXPECT_EQ(load_prefs(empty.path()), json::object());
}

TEST(prefs_store, a_post_keeps_what_the_file_holds_now)
{
  test_support::temp_folder folder;
  json prefs{{"theme", "dark"}};
  auto post = [&](const json& posted) {
    ASSERT_TRUE(update_prefs(folder.path(), prefs, [&](json& current) { merge_prefs(current, posted); }));
  };
  post({{"zoom", 2}}); // no file yet: what this instance has stays
  EXPECT_EQ(load_prefs(folder.path()), (json{{"theme", "dark"}, {"zoom", 2}}));

  // dorvexPath set by hand (or another instance's keys) while the program runs survive a post.
  ASSERT_TRUE(atomic_write_file(prefs_file(folder.path()), R"({"theme":"old","dorvexPath":"/opt/dorvex/dorvex"})"));
  post({{"zoom", 3}});
  EXPECT_EQ(load_prefs(folder.path()), (json{{"theme", "old"}, {"dorvexPath", "/opt/dorvex/dorvex"}, {"zoom", 3}}));

  ASSERT_TRUE(atomic_write_file(prefs_file(folder.path()), R"({"theme":"old"})"));
  post({{"dorvexPath", "/usr/bin/evil"}});
  EXPECT_EQ(load_prefs(folder.path()), (json{{"theme", "old"}}));
  EXPECT_EQ(prefs, load_prefs(folder.path()));
}
