#include "library_store.hpp"
#include "base/file_read.hpp"
#include "temp_folder.hpp"

#include <algorithm>
#include <gtest/gtest.h>

using namespace velmaris;

TEST(library_store, loads_leniently)
{
  const struct {
    const char* name;
    const char* text;
    library_data expected;
  } cases[] = {
    {"empty object", "{}", {}},
    {"not JSON", "{", {}},
    {"an array", "[]", {}},
    {"full", R"({"history":[{"path":"/a.smm","last_open":5,"extra":1}],"favorites":[{"path":"/m","added_at":7,"kind":"dir"}]})",
     {{{"/a.smm", 5}}, {{"/m", 7, "dir"}}}},
    {"favourite without kind is a file", R"({"favorites":[{"path":"/b.smm","added_at":3}]})", {{}, {{"/b.smm", 3, "file"}}}},
    {"history entry without time", R"({"history":[{"path":"/a.smm"}],"favorites":[{"path":"/b","added_at":1}]})", {}},
    {"time that is no integer", R"({"history":[{"path":"/a.smm","last_open":1.5}]})", {}},
    {"history that is no array", R"({"history":{},"favorites":[{"path":"/b","added_at":1}]})", {}},
    {"null kind", R"({"favorites":[{"path":"/b","added_at":1,"kind":null}]})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(library_from_json_text(c.text), c.expected);
  }
}

TEST(library_store, writes_fields_in_order_and_reads_back)
{
  test_support::temp_folder folder;
  library_data library{{{"/a.smm", 10}}, {{"/a.smm", 11, "file"}, {"/maps", 12, "dir"}}};
  ASSERT_TRUE(save_library(folder.path(), library));
  auto text = read_file(library_file(folder.path()));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({
  "history": [
    {
      "path": "/a.smm",
      "last_open": 10
    }
  ],
  "favorites": [
    {
      "path": "/a.smm",
      "added_at": 11,
      "kind": "file"
    },
    {
      "path": "/maps",
      "added_at": 12,
      "kind": "dir"
    }
  ]
})");
  EXPECT_EQ(load_library(folder.path()), library);
  EXPECT_EQ(load_library(folder.path() / "missing"), library_data{});
}

TEST(library_store, history_keeps_one_row_per_path_and_at_most_200)
{
  library_data library;
  for (int i = 0; i < 250; ++i) library.history.push_back({"/old/" + std::to_string(i), i});
  EXPECT_EQ(library.history.size(), 250u); // a loaded file stays as it is until the next addition

  add_to_history(library, "/old/3", 1000);
  ASSERT_EQ(library.history.size(), 200u);
  EXPECT_EQ(library.history.front(), (history_entry{"/old/3", 1000}));
  EXPECT_EQ(std::count_if(library.history.begin(), library.history.end(),
                          [](const history_entry& e) { return e.path == "/old/3"; }),
            1);
  EXPECT_EQ(library.history.back().path, "/old/199");

  add_to_history(library, "/Old/3", 1001); // another file on a case-sensitive file system
  EXPECT_EQ(library.history[0].path, "/Old/3");
  EXPECT_EQ(library.history[1].path, "/old/3");
}

TEST(library_store, favourites_toggle_per_kind)
{
  library_data library;
  EXPECT_TRUE(toggle_favorite(library, "/maps/a.smm", "file", 1));
  EXPECT_TRUE(toggle_favorite(library, "/maps/a.smm", "dir", 2));
  EXPECT_TRUE(has_favorite(library, "/maps/a.smm", "file"));
  EXPECT_TRUE(has_favorite(library, "/maps/a.smm", "dir"));
  EXPECT_EQ(library.favorites.front(), (favorite_entry{"/maps/a.smm", 2, "dir"}));

  EXPECT_FALSE(toggle_favorite(library, "/maps/a.smm", "file", 3)); // removes that kind only
  EXPECT_FALSE(has_favorite(library, "/maps/a.smm", "file"));
  EXPECT_TRUE(has_favorite(library, "/maps/a.smm", "dir"));

  EXPECT_TRUE(toggle_favorite(library, "/maps/a.smm", "file", 4));
  remove_favorite(library, "/maps/a.smm"); // both kinds
  EXPECT_TRUE(library.favorites.empty());
}

TEST(library_store, removes_history_rows_in_half_open_windows)
{
  const library_data start{{{"/a", 100}, {"/b", 150}, {"/a", 200}, {"/c", 199}}, {}};
  const std::string a = "/a";
  const struct {
    const char* name;
    const std::string* path;
    std::optional<std::int64_t> from, to;
    std::size_t removed;
  } cases[] = {
    {"path in window", &a, 100, 200, 1},
    {"path outside window", &a, 101, 200, 0},
    {"path without bounds", &a, std::nullopt, std::nullopt, 2},
    {"path with lower bound only", &a, 150, std::nullopt, 1},
    {"clear a window", nullptr, 150, 200, 2},
    {"clear an empty window", nullptr, 300, 400, 0},
    {"clear to is exclusive", nullptr, 0, 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto library = start;
    EXPECT_EQ(remove_history(library, c.path, c.from, c.to), c.removed);
    EXPECT_EQ(library.history.size(), start.history.size() - c.removed);
  }
}
