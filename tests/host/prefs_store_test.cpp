#include "atomic_write.hpp"
#include "base/file_read.hpp"
#include "prefs_store.hpp"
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

TEST(prefs_store, hand_set_viewer_path_follows_the_file)
{
  test_support::temp_folder folder;
  json prefs{{"theme", "dark"}};
  adopt_hand_set_prefs(prefs, folder.path()); // no file: nothing changes
  EXPECT_EQ(prefs, (json{{"theme", "dark"}}));

  ASSERT_TRUE(atomic_write_file(prefs_file(folder.path()), R"({"theme":"old","dorvexPath":"/opt/dorvex/dorvex"})"));
  adopt_hand_set_prefs(prefs, folder.path());
  EXPECT_EQ(prefs, (json{{"theme", "dark"}, {"dorvexPath", "/opt/dorvex/dorvex"}}));

  ASSERT_TRUE(atomic_write_file(prefs_file(folder.path()), R"({"theme":"old"})"));
  adopt_hand_set_prefs(prefs, folder.path());
  EXPECT_EQ(prefs, (json{{"theme", "dark"}}));
}
