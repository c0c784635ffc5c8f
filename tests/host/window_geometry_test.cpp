#include "window_geometry.hpp"

#include <gtest/gtest.h>

using namespace velmaris;

TEST(window_geometry, closing_rules)
{
  app_config saved;
  saved.window_width = 1000;
  saved.window_height = 700;
  saved.window_x = 50;
  saved.window_y = 60;
  const platform::frame_geometry moved{1200, 800, 100, 120};

  auto updated = saved;
  updated.window_width = 1200;
  updated.window_height = 800;
  updated.window_x = 100;
  updated.window_y = 120;
  auto maximized = saved;
  maximized.window_maximized = true;
  auto was_maximized = saved;
  was_maximized.window_maximized = true;
  auto unmaximized = saved; // leaves the maximized state at an implausible position

  const struct {
    const char* name;
    app_config before;
    bool maximized, fullscreen;
    platform::frame_geometry frame;
    app_config expected;
  } cases[] = {
    {"normal window records size and position", saved, false, false, moved, updated},
    {"maximized records only the flag", saved, true, false, moved, maximized},
    {"full-screen changes nothing", was_maximized, false, true, moved, was_maximized},
    {"full-screen even when maximized", saved, true, true, moved, saved},
    {"x of 0 keeps the saved geometry", saved, false, false, {1200, 800, 0, 120}, saved},
    {"negative y keeps the saved geometry", saved, false, false, {1200, 800, 100, -5}, saved},
    {"x above 9999 keeps the saved geometry", saved, false, false, {1200, 800, 10000, 120}, saved},
    {"9999 is still plausible", saved, false, false, {1200, 800, 9999, 1}, [&] {
       auto c = saved;
       c.window_width = 1200;
       c.window_height = 800;
       c.window_x = 9999;
       c.window_y = 1;
       return c;
     }()},
    {"leaving maximized clears the flag", was_maximized, false, false, {1200, 800, -1, -1}, unmaximized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = c.before;
    record_closing_geometry(config, c.maximized, c.fullscreen, c.frame);
    EXPECT_EQ(config, c.expected);
  }
}

TEST(window_geometry, restoring_rules)
{
  app_config never_saved;
  auto first = restored_window(never_saved);
  EXPECT_FALSE(first.maximized);
  EXPECT_FALSE(first.client_size);
  EXPECT_FALSE(first.position);

  app_config saved;
  saved.window_width = 1400;
  saved.window_height = 900;
  saved.window_x = 0;
  saved.window_y = 30;
  auto size_only = restored_window(saved);
  EXPECT_EQ(size_only.client_size, (std::pair<std::uint32_t, std::uint32_t>{1400, 900}));
  EXPECT_FALSE(size_only.position) << "x of 0 is not restored";

  saved.window_x = 20;
  EXPECT_EQ(restored_window(saved).position, (std::pair<std::int32_t, std::int32_t>{20, 30}));

  saved.window_maximized = true;
  auto maximized = restored_window(saved);
  EXPECT_TRUE(maximized.maximized);
  EXPECT_FALSE(maximized.client_size);
  EXPECT_FALSE(maximized.position);
  EXPECT_EQ(maximized.min_width, 900);
  EXPECT_EQ(maximized.min_height, 560);
}
