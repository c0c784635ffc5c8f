/*
 * Exercises the update-check side of the kit: version comparison, turning a manifest body into a
 * check result or an error, recording a check in the store, the once-a-day background check
 * against the Node update server, the cached answer and stored notice built from the stored
 * release, and cleanup of the update folder. Each test builds its own temporary data folder and
 * configuration through test_config, so stored state never carries over between tests.
 * Table-driven tests wrap each row in SCOPED_TRACE so a failing expectation names its row.
 */
#include "base/utf8.hpp"
#include "corvel/update.hpp"
#include "corvel/update_notice.hpp"
#include "corvel/version_compare.hpp"
#include "corvel_test_support.hpp"

namespace {

using namespace corvel_test;
using corvel::store;
using corvel::store_data;
using nlohmann::json;

TEST(CorvelUpdate, ComparesVersionsByTheirFirstThreeNumbers)
{
  struct row {
    const char* current;
    const char* candidate;
    bool newer;
  };
  const row rows[] = {
    {"1.0.9", "1.0.10", true},   {"1.0.10", "1.0.9", false}, {"1.1", "1.1.0", false},  {"1.1.0", "1.1", false},
    {"1.0.9", "1.0.9", false},   {"1.0.9", "1.0.8", false},  {"1.0.9", " 1.1 ", true}, {"1.0.9", "2", true},
    {"1.0.9", "v2.0.0", false},  {"0.0.0", "v2.0.1", true},  {"1.0.9", "1.0.9.5", false}, {"1.0.9", "1.0.x", false},
    {"1.0.9", "", false},        {"", "0.0.1", true},        {"1.0.9", "1.0.-10", false}, {"1.0.9", "1.0.+10", false},
  };
  for (const auto& [current, candidate, newer] : rows) {
    SCOPED_TRACE(std::string(current) + " vs " + candidate);
    EXPECT_EQ(corvel::is_newer_version(current, candidate), newer);
  }
}

TEST(CorvelUpdate, ReadsTheManifestIntoACheckResult)
{
  temp_folder folder;
  // Port 9000 fixes the base that setup_url is built from, so the expected JSON below can spell it
  // out in full.
  auto config = test_config(folder.path(), "http://127.0.0.1:9000");
  auto sha = std::string(64, 'c');
  // The unknown "extra" field is ignored rather than rejected.
  auto result = corvel::read_manifest(config, R"({"version":"1.0.10","sha256":")" + sha + R"(","extra":1})");
  ASSERT_TRUE(result) << result.error();
  // With no url in the manifest, the download page from the configuration is used and the
  // changelog stays empty. setup_url is download_base + "/velmaris-setup-" + version + ".exe", and
  // the manifest's sha256 is carried over unchanged.
  EXPECT_EQ(corvel::check_result_json(*result).dump(),
            R"({"has_update":true,"current_version":"1.0.9","latest_version":"1.0.10",)"
            R"("url":"https://velmaris.example/download.html","changelog":"",)"
            R"("setup_url":"http://127.0.0.1:9000/download/velmaris-setup-1.0.10.exe","setup_sha256":")" + sha + R"("})");
  EXPECT_TRUE(result->setup_url.starts_with(config.allowed_download_prefix));

  // A manifest's own url and changelog replace the defaults, and an equal version gives has_update
  // false.
  auto same = corvel::read_manifest(config, R"({"version":"1.0.9","url":"https://x.example/r","changelog":"c"})");
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->has_update);
  EXPECT_EQ(same->url, "https://x.example/r");
  EXPECT_EQ(same->changelog, "c");
}

TEST(CorvelUpdate, RefusesManifestsItCannotUse)
{
  temp_folder folder;
  auto config = test_config(folder.path());
  struct row {
    std::string body;
    std::string message_start;
  };
  // Bodies that are not JSON yield the parse prefix followed by the JSON library's exception text.
  // Non-objects, a missing version and wrongly typed fields (null sha256 included) are named
  // individually. The version also goes into the installer's file name and URL, so any version
  // with '/', '\\', "..", or a control character is refused.
  const std::vector<row> rows{
    {"<html>502 Bad Gateway</html>", "响应解析失败: [json.exception.parse_error"},
    {"", "响应解析失败: [json.exception.parse_error"},
    {"[]", "响应解析失败: expected a JSON object"},
    {R"({"changelog":"x"})", "响应解析失败: missing field `version`"},
    {R"({"version":10})", "响应解析失败: invalid type for `version`"},
    {R"({"version":"1.0.10","sha256":null})", "响应解析失败: invalid type for `sha256`"},
    {R"({"version":"1.0.10","url":5})", "响应解析失败: invalid type for `url`"},
    {R"({"version":"../../evil"})", "响应解析失败: version contains a path separator"},
    {R"({"version":"1..0"})", "响应解析失败: version contains `..`"},
    {R"({"version":"1.0.10\u0000"})", "响应解析失败: version contains a control character"},
    {R"({"version":"1.0\\10"})", "响应解析失败: version contains a path separator"},
  };
  for (const auto& [body, message_start] : rows) {
    SCOPED_TRACE(body);
    auto result = corvel::read_manifest(config, body);
    ASSERT_FALSE(result);
    // Only the start is compared, since parse errors go on with library text that is not fixed
    // here.
    EXPECT_TRUE(result.error().starts_with(message_start)) << result.error();
  }
}

TEST(CorvelUpdate, RecordingACheckStoresTheReleaseOnlyWhenItIsNewer)
{
  temp_folder folder;
  auto config = test_config(folder.path());
  store state(config.state_file);
  auto newer = corvel::read_manifest(config, R"({"version":"1.0.10","sha256":"ab","changelog":"log"})");
  // 500 is the check time; it is stored whatever the outcome.
  corvel::record_check(state, *newer, 500);
  auto data = state.load();
  EXPECT_EQ(data.last_update_check_ts, 500u);
  EXPECT_EQ(data.update_available_version, "1.0.10");
  // The manifest had no url, so the stored address is the configured download page.
  EXPECT_EQ(data.update_url, config.download_page_url);
  EXPECT_EQ(data.update_changelog, "log");
  EXPECT_EQ(data.update_setup_url, newer->setup_url);
  EXPECT_EQ(data.update_setup_sha256, "ab");

  // A version that is not newer clears all five release fields but still moves the check time to
  // 900.
  for (const char* version : {"1.0.9", "1.0.8"}) {
    SCOPED_TRACE(version);
    corvel::record_check(state, *corvel::read_manifest(config, json{{"version", version}}.dump()), 900);
    auto cleared = state.load();
    EXPECT_EQ(cleared.last_update_check_ts, 900u);
    for (const auto* field : {&cleared.update_available_version, &cleared.update_url, &cleared.update_changelog,
                              &cleared.update_setup_url, &cleared.update_setup_sha256})
      EXPECT_EQ(*field, "");
    // Storing the newer release again means the next row checks that clearing happens from a
    // filled store, not from fields that are already empty.
    corvel::record_check(state, *newer, 500);
  }
}

TEST(CorvelUpdate, ChecksOverHttpAndReportsFailuresWithTheirPrefixes)
{
  stand_in server("update-server.mjs");
  temp_folder folder;
  auto config = test_config(folder.path(), server.base());
  // The server answers each manifest request with the next entry, so the first check finds 1.0.10
  // and the second one gets unparsable text.
  server.setup({{"manifests", json::array({R"({"version":"1.0.10"})", "not json"})}});
  auto found = corvel::check_for_update(config);
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->has_update);
  auto broken = corvel::check_for_update(config);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("响应解析失败: ")) << broken.error();

  server.setup({{"manifests", json::array()}}); // answers 404 with a text body: the status is not looked at
  auto missing = corvel::check_for_update(config);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("响应解析失败: ")) << missing.error();

  // Port 9 refuses the connection, which gives the request-failure prefix instead of the parse
  // prefix.
  auto unreachable = corvel::check_for_update(test_config(folder.path(), "http://127.0.0.1:9"));
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("请求失败: ")) << unreachable.error();
}

TEST(CorvelUpdate, BackgroundCheckRunsAtMostOnceADay)
{
  stand_in server("update-server.mjs");
  temp_folder folder;
  auto config = test_config(folder.path(), server.base());
  server.setup({{"manifests", json::array({R"({"version":"1.0.10"})"})}});
  store state(config.state_file);
  manual_clock clock;

  struct step {
    std::int64_t advance;
    int requests_after;
  };
  // Trace from the first check at time t: t+3600 and t+86399 are within a day and skip, t+86400
  // checks again (so exactly one day is enough), and t+86410 skips.
  const step steps[] = {
    {0, 1},         // a first start checks
    {3600, 1},      // a second start an hour later does not
    {86'399 - 3600, 1},
    {1, 2},         // a day after the last check it checks again
    {10, 2},
  };
  for (const auto& [advance, requests_after] : steps) {
    SCOPED_TRACE(advance);
    clock.advance(advance);
    corvel::background_check(config, state, clock.function());
    EXPECT_EQ(server.stats()["manifestRequests"], requests_after);
  }
  // The last check happened at the fourth step, ten seconds before the final clock value.
  EXPECT_EQ(state.load().last_update_check_ts, clock.now->load() - 10);
  EXPECT_EQ(state.load().update_available_version, "1.0.10");

  // A stored time in the future counts as just now.
  state.update([&](store_data& data) { data.last_update_check_ts = clock.now->load() + 1'000'000; });
  // The stored future time counts as just now, so no request is made and the count stays at 2.
  corvel::background_check(config, state, clock.function());
  EXPECT_EQ(server.stats()["manifestRequests"], 2);

  // A failed check records nothing, so the next start tries again
  // (setting the stand-in up again restarts its count).
  state.update([](store_data& data) { data.last_update_check_ts = 0; });
  server.setup({{"manifests", json::array({"oops"})}});
  // Both starts request the manifest, because a failed check leaves the stored time at 0.
  corvel::background_check(config, state, clock.function());
  corvel::background_check(config, state, clock.function());
  EXPECT_EQ(server.stats()["manifestRequests"], 2);
  EXPECT_EQ(state.load().last_update_check_ts, 0u);
}

TEST(CorvelUpdate, CachedAnswerAndUpdateNoticeFollowTheStoredRelease)
{
  temp_folder folder;
  auto config = test_config(folder.path());
  store state(config.state_file);
  struct row {
    std::string version;
    std::string url;
    std::string cached;
    std::string notice; // the stored notice the page's configuration carries
  };
  // Only a stored version newer than the configured 1.0.9 yields has_update and a notice. Equal,
  // older and empty versions give has_update false with an empty version and a JSON null notice.
  // The apostrophe and the raw multi-byte sequence come through the notice unescaped, exactly as
  // stored.
  const std::vector<row> rows{
    {"", "", R"({"has_update":false,"version":""})", "null"},
    {"1.0.9", "https://x.example/", R"({"has_update":false,"version":""})", "null"},
    {"1.0.8", "https://x.example/", R"({"has_update":false,"version":""})", "null"},
    {"1.0.10", "https://x.example/it's", R"({"has_update":true,"version":"1.0.10"})",
     R"({"version":"1.0.10","url":"https://x.example/it's"})"},
    {"1.1", "https://x.example/\xE2\x80\xA8", R"({"has_update":true,"version":"1.1"})",
     "{\"version\":\"1.1\",\"url\":\"https://x.example/\xE2\x80\xA8\"}"},
  };
  for (const auto& [version, url, cached, notice] : rows) {
    SCOPED_TRACE(version);
    state.update([&](store_data& data) {
      data.update_available_version = version;
      data.update_url = url;
    });
    EXPECT_EQ(corvel::cached_update_json(config, state.load()).dump(), cached);
    // stored_update_notice_json takes only the configuration and reads the state file itself, so
    // it sees what state.update wrote to disk.
    EXPECT_EQ(corvel::stored_update_notice_json(config), notice);
  }
  // A state file whose url has the wrong type yields a null notice rather than an error.
  write_file(config.state_file, R"({"update_available_version":"1.0.10","update_url":7})");
  EXPECT_EQ(corvel::stored_update_notice_json(config), "null");
}

TEST(CorvelUpdate, CleaningTheUpdateFolderKeepsOnlyTheStoredInstaller)
{
  struct row {
    std::string stored_version;
    std::vector<std::string> kept;
  };
  const std::vector<std::string> files{"velmaris-setup-1.0.10.exe", "velmaris-setup-1.0.8.exe",
                                       "velmaris-setup-1.0.10.exe.part", "x.part", "notes.txt", "setup.EXE",
                                       "y.exe.partial"};
  // Files ending in ".part" always go. velmaris-setup installers stay only if their version is the
  // stored one, and all of them stay when no version is stored. Names matching neither pattern,
  // such as "setup.EXE" and "y.exe.partial", are left alone.
  const std::vector<row> rows{
    {"1.0.10", {"notes.txt", "setup.EXE", "velmaris-setup-1.0.10.exe", "y.exe.partial"}},
    {"", {"notes.txt", "setup.EXE", "velmaris-setup-1.0.10.exe", "velmaris-setup-1.0.8.exe", "y.exe.partial"}},
    {"2.0", {"notes.txt", "setup.EXE", "y.exe.partial"}},
  };
  for (const auto& [stored_version, kept] : rows) {
    SCOPED_TRACE(stored_version);
    // Each row gets a fresh folder because cleaning deletes files the next row needs.
    temp_folder folder;
    auto config = test_config(folder.path());
    for (const auto& name : files) write_file(config.update_folder / name, "x");
    store_data data;
    data.update_available_version = stored_version;
    corvel::clean_update_folder(config, data);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(config.update_folder)) left.push_back(velmaris::utf8_of(entry.path().filename()));
    // Directory order is unspecified, so the names are sorted before comparing with the sorted
    // expectation.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, kept);
  }
}

} // namespace
