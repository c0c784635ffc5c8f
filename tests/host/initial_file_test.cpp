#include "initial_file.hpp"
#include "temp_folder.hpp"

#include <fstream>
#include <gtest/gtest.h>

using namespace velmaris;

namespace {

struct outcome {
  std::optional<initial_file> chosen;
  app_config config;
  int saves = 0;
};

outcome choose(std::optional<std::string> argument, std::optional<std::filesystem::path> cwd, nlohmann::json prefs,
               app_config config)
{
  outcome result;
  initial_file_inputs inputs{argument, cwd, prefs};
  result.chosen = choose_initial_file(inputs, config, [&](const app_config&) -> std::expected<void, std::string> {
    ++result.saves;
    return {};
  });
  result.config = config;
  return result;
}

} // namespace

TEST(initial_file, choice_table)
{
  test_support::temp_folder folder;
  auto existing = folder.path() / "map.smm";
  auto other = folder.path() / "other.md";
  std::ofstream(existing) << "{}";
  std::ofstream(other) << "# x";
  auto missing = (folder.path() / "gone.smm").string();

  app_config remembers_existing;
  remembers_existing.last_file = existing.string();
  app_config remembers_recent_only;
  remembers_recent_only.recent_files = {other.string(), existing.string()};
  app_config remembers_missing;
  remembers_missing.last_file = missing;
  remembers_missing.recent_files = {missing, other.string(), missing};

  const nlohmann::json no_prefs = nlohmann::json::object();
  const nlohmann::json no_reopen = {{"reopenLastFile", false}};
  const nlohmann::json odd_reopen = {{"reopenLastFile", "no"}};

  const struct {
    const char* name;
    std::optional<std::string> argument;
    nlohmann::json prefs;
    app_config config;
    std::optional<std::filesystem::path> expected;
    bool from_command_line;
  } cases[] = {
    {"relative argument against the working folder", "map.smm", no_prefs, {}, existing, true},
    {"absolute argument", other.string(), no_prefs, remembers_existing, other, true},
    {"folder argument falls back to reopening", folder.path().string(), no_prefs, remembers_existing, existing, false},
    {"missing argument falls back to reopening", missing, no_prefs, remembers_existing, existing, false},
    {"reopenLastFile false opens nothing", std::nullopt, no_reopen, remembers_existing, std::nullopt, false},
    {"reopenLastFile of another type reopens", std::nullopt, odd_reopen, remembers_existing, existing, false},
    {"first recent file when no last file", std::nullopt, no_prefs, remembers_recent_only, other, false},
    {"nothing remembered", std::nullopt, no_prefs, {}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = choose(c.argument, folder.path(), c.prefs, c.config);
    ASSERT_EQ(result.chosen.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(result.chosen->path, *c.expected);
      EXPECT_EQ(result.chosen->from_command_line, c.from_command_line);
    }
    EXPECT_EQ(result.saves, 0);
  }
}

TEST(initial_file, vanished_last_file_is_forgotten_with_its_duplicates)
{
  test_support::temp_folder folder;
  auto kept = (folder.path() / "kept.smm").string();
  std::ofstream(kept) << "{}";
  auto missing = (folder.path() / "gone.smm").string();
  app_config config;
  config.last_file = missing;
  config.recent_files = {missing, kept, missing, missing + "x"};

  auto result = choose(std::nullopt, folder.path(), nlohmann::json::object(), config);
  EXPECT_FALSE(result.chosen);
  EXPECT_EQ(result.saves, 1);
  EXPECT_EQ(result.config.last_file, "");
  EXPECT_EQ(result.config.recent_files, (std::vector<std::string>{kept, missing + "x"}));
}

TEST(initial_file, relative_argument_without_working_folder_is_rejected)
{
  auto result = choose("map.smm", std::nullopt, nlohmann::json::object(), {});
  EXPECT_FALSE(result.chosen);
}
