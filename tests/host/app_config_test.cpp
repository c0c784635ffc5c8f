#include "app_config.hpp"
#include "atomic_write.hpp"
#include "base/file_read.hpp"
#include "temp_folder.hpp"

#include <fstream>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#endif

using namespace velmaris;

namespace {

app_config sample_config()
{
  app_config config;
  config.window_width = 1400;
  config.window_height = 900;
  config.window_x = 40;
  config.window_y = -8;
  config.window_maximized = true;
  config.recent_files = {"/home/u/a.smm", "/home/u/b.md"};
  config.last_file = "/home/u/a.smm";
  config.hw_device_id = "0a1b2c3d-0000-4000-8000-000000000000";
  config.usage_count = 4294967295u;
  return config;
}

} // namespace

TEST(app_config, loading_table)
{
  app_config only_width;
  only_width.window_width = 800;
  app_config extras;
  extras.usage_count = 3;
  const struct {
    const char* text;
    app_config expected;
  } cases[] = {
    {"", {}},
    {"not json", {}},
    {"[1,2]", {}},
    {R"({"window_width": "wide", "usage_count": 3})", {}},
    {R"({"usage_count": -1})", {}},
    {R"({"usage_count": 4294967296})", {}},
    {R"({"recent_files": ["a", 2]})", {}},
    {R"({"window_width": 800})", only_width},
    {R"({"usage_count": 3, "theme": "dark", "nested": {"a": 1}})", extras},
    {R"({"window_width": 800, "last_file": null})", only_width},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(config_from_json_text(c.text), c.expected);
  }
}

TEST(app_config, missing_file_gives_defaults)
{
  test_support::temp_folder folder;
  EXPECT_EQ(load_config(folder.path()), app_config{});
}

TEST(app_config, save_writes_fields_in_order_and_round_trips)
{
  test_support::temp_folder folder;
  auto config = sample_config();
  ASSERT_TRUE(save_config(folder.path() / "nested" / "velmaris", config));
  auto text = read_file(folder.path() / "nested" / "velmaris" / "config.json");
  ASSERT_TRUE(text);
  const char* order[] = {"window_width", "window_height", "window_x", "window_y", "window_maximized",
                         "recent_files", "last_file", "hw_device_id", "usage_count"};
  std::size_t last = 0;
  for (const char* key : order) {
    auto at = text->find(std::string("\"") + key + "\"");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  EXPECT_NE(text->find("\n  \"window_width\": 1400"), std::string::npos) << "two-space indentation";
  EXPECT_EQ(load_config(folder.path() / "nested" / "velmaris"), config);
}

#ifndef _WIN32
namespace {

// Refuses, for one scope, every write of this process that would make a file
// larger than `bytes`: the write then fails with EFBIG instead of raising
// SIGXFSZ. Works for root as for anyone, unlike folder permissions.
class file_size_limit {
public:
  explicit file_size_limit(rlim_t bytes)
  {
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_limit_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~file_size_limit()
  {
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    ::signal(SIGXFSZ, old_handler_);
  }
  file_size_limit(const file_size_limit&) = delete;
  file_size_limit& operator=(const file_size_limit&) = delete;

private:
  rlimit old_limit_{};
  sighandler_t old_handler_;
};

} // namespace
#endif

TEST(atomic_write, failure_keeps_the_old_file_and_leaves_no_temporary)
{
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file size limit to refuse the write";
#else
  test_support::temp_folder folder;
  auto target = folder.path() / "config.json";
  ASSERT_TRUE(atomic_write_file(target, "old"));
  std::expected<void, write_error> result;
  {
    file_size_limit limit(1024);
    result = atomic_write_file(target, std::string(4096, 'n'));
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().failed_step, write_error::step::write);
  EXPECT_EQ(result.error().message, std::strerror(EFBIG));
  EXPECT_EQ(read_file(target).value_or(""), "old");
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    EXPECT_EQ(entry.path().filename(), "config.json") << "left behind: " << entry.path();
#endif
}

TEST(atomic_write, failed_rename_removes_the_temporary_and_keeps_the_target)
{
  test_support::temp_folder folder;
  auto target = folder.path() / "occupied";
  std::filesystem::create_directories(target / "child"); // a non-empty folder cannot be replaced by a file
  auto result = atomic_write_file(target, "bytes");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().failed_step, write_error::step::write);
  EXPECT_TRUE(std::filesystem::is_directory(target / "child"));
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    EXPECT_EQ(entry.path().filename(), "occupied") << "left behind: " << entry.path();
}

TEST(atomic_write, folder_creation_failure_is_reported_as_such)
{
  test_support::temp_folder folder;
  std::ofstream(folder.path() / "file") << "x";
  auto result = atomic_write_file(folder.path() / "file" / "below" / "config.json", "bytes");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().failed_step, write_error::step::create_folder);
}
