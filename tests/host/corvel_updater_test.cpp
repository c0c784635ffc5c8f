/*
 * Drives installer downloads through the kit against the Node update server: requests refused
 * before anything starts, complete and failed transfers, checksum mismatches that a re-check may
 * or may not heal, repeated requests, and installers already on disk. update_fixture ties one
 * server process, a temporary data folder, a task runner and a hand-set clock to one kit.
 * request_download answers at once while the transfer runs on a runner thread, so tests call
 * wait_all before reading the final status. The server's __setup answer describes each served
 * body, including its sha256, which tests pass back as the expected checksum.
 */
#include "base/digest.hpp"
#include "corvel/lib.hpp"
#include "corvel/update.hpp"
#include "corvel/updater.hpp"
#include "corvel_test_support.hpp"

namespace {

using namespace corvel_test;
using corvel::download_phase;
using corvel::download_request;
using nlohmann::json;

// A kit against the update stand-in, its background tasks on test threads.
struct update_fixture {
  ~update_fixture() { tasks.wait_all(); } // before the kit the tasks use goes away

  // Members are built in this order and destroyed in reverse. The kit's configuration needs the
  // server's base and the folder, so those come first, and both outlive the kit.
  stand_in server{"update-server.mjs"};
  temp_folder folder;
  task_runner tasks;
  manual_clock clock;
  // Background tasks go to the test runner and time comes from the manual clock; the identity
  // function returns a default device_identity.
  corvel::kit kit{test_config(folder.path(), server.base()),
                  corvel::kit_host{tasks.function(), clock.function(), [] { return corvel::device_identity{}; }}};

  const corvel::kit_config& config() { return kit.config(); }
  fs::path installer(const std::string& version) { return corvel::installer_path(config(), version); }
  std::string url(const std::string& version) { return corvel::installer_url(config(), version); }

  // Serves `bodies` one after the other as the installer of 1.0.10, and a
  // manifest per entry of `checksums` (an index into the bodies, or a text).
  json serve(const std::vector<json>& bodies, const std::string& mode, const std::vector<std::string>& manifest_sha)
  {
    // Each manifest entry answers one check in turn, and all of them name version 1.0.10.
    json manifests = json::array();
    for (const auto& sha : manifest_sha) manifests.push_back(json{{"version", "1.0.10"}, {"sha256", sha}});
    return serve_raw(bodies, mode, manifests);
  }
  json serve_raw(const std::vector<json>& bodies, const std::string& mode, const json& manifests)
  {
    // Setting the server up again replaces what it serves and restarts its request counts.
    auto answer = server.setup({{"manifests", manifests},
                                {"installers", {{"velmaris-setup-1.0.10.exe", {{"mode", mode}, {"bodies", bodies}}}}}});
    return answer["installers"]["velmaris-setup-1.0.10.exe"];
  }
  std::string body_sha(const json& described, int index) { return described[index]["sha256"]; }
  json download(std::string url, std::string version, std::string sha256)
  {
    return kit.downloads().request_download(download_request{std::move(url), std::move(version), std::move(sha256)});
  }
  // Before anything is served the name is absent from the stats, so the count defaults to 0.
  int downloads_served() { return server.stats()["downloads"].value("velmaris-setup-1.0.10.exe", 0); }
  bool leftovers()
  {
    // A partial file left next to the installer path means an interrupted or failed transfer was
    // not cleaned up.
    return fs::exists(corvel::partial_path(installer("1.0.10")));
  }
};

const json ok = json{{"ok", true}};

TEST(CorvelUpdater, RefusesAddressesOffTheAllowedListAndUnusableVersions)
{
  update_fixture f;
  auto https_config = f.config();
  struct row {
    std::string url;
    std::string version;
    std::string error;
  };
  const std::vector<row> rows{
    {"", "", "下载地址不在允许列表内"}, // nothing stored either
    {"https://elsewhere.example/download/velmaris-setup-1.0.10.exe", "1.0.10", "下载地址不在允许列表内"},
    {"http://127.0.0.2" + f.server.base().substr(16) + "/download/x.exe", "1.0.10", "下载地址不在允许列表内"},
    {f.server.base(), "1.0.10", "下载地址不在允许列表内"}, // the prefix includes the final '/'
    {f.url("1.0.10"), "", "缺少 url 或 version"},
    {f.url("1.0.10"), "../../1.0.10", "缺少 url 或 version"},
    {f.url("1.0.10"), "1.0.10/..", "缺少 url 或 version"},
    {f.url("1.0.10"), std::string("1.0.10\n"), "缺少 url 或 version"},
  };
  for (const auto& [url, version, error] : rows) {
    SCOPED_TRACE(url + " " + version);
    EXPECT_EQ(f.download(url, version, ""), (json{{"ok", false}, {"error", error}}));
  }
  // Refused requests leave the status idle and start no background task.
  EXPECT_EQ(f.kit.downloads().status_json().dump(),
            R"({"phase":"idle","received":0,"total":0,"version":"","path":"","error":""})");
  EXPECT_EQ(f.tasks.started(), 0);
}

TEST(CorvelUpdater, HttpAddressIsRefusedWhenThePrefixSaysHttps)
{
  temp_folder folder;
  task_runner tasks;
  auto config = test_config(folder.path());
  // The prefix is https, so an address with the same host and path over http does not match it.
  config.allowed_download_prefix = "https://download.velmaris.example/download/";
  corvel::kit kit(config, corvel::kit_host{tasks.function(), corvel::system_seconds, {}});
  json answer = kit.downloads().request_download(
    {"http://download.velmaris.example/download/velmaris-setup-1.0.10.exe", "1.0.10", ""});
  EXPECT_EQ(answer, (json{{"ok", false}, {"error", "下载地址不在允许列表内"}}));
}

TEST(CorvelUpdater, DownloadsWithAndWithoutAnnouncedLength)
{
  // The two modes send the body with and without an announced length; status.total is 0 in chunked
  // mode, while received still reaches 300000.
  for (const char* mode : {"length", "chunked"}) {
    SCOPED_TRACE(mode);
    update_fixture f;
    auto described = f.serve({{{"size", 300'000}, {"seed", 1}}}, mode, {});
    EXPECT_EQ(f.download(f.url("1.0.10"), "1.0.10", f.body_sha(described, 0)), ok);
    f.tasks.wait_all();
    auto state = f.kit.downloads().status();
    EXPECT_EQ(state.phase, download_phase::downloaded) << state.error;
    EXPECT_EQ(state.received, 300'000u);
    EXPECT_EQ(state.total, std::string(mode) == "length" ? 300'000u : 0u);
    EXPECT_EQ(state.path, f.installer("1.0.10"));
    // The finished installer's checksum equals the served body's, and no partial file remains.
    EXPECT_EQ(corvel::file_sha256(f.installer("1.0.10")), f.body_sha(described, 0));
    EXPECT_FALSE(f.leftovers());
  }
}

TEST(CorvelUpdater, FailuresLeaveNoPartialFile)
{
  struct row {
    const char* mode;
    std::string error;
  };
  // "short" announces 100000 bytes but sends 50000, which surfaces as the incomplete-download
  // message. Error statuses surface with their HTTP code.
  const std::vector<row> rows{
    {"short", "下载不完整（已接收 50000 / 应为 100000 字节），请重试"},
    {"status:404", "服务器返回错误: HTTP 404"},
    {"status:503", "服务器返回错误: HTTP 503"},
  };
  for (const auto& [mode, error] : rows) {
    SCOPED_TRACE(mode);
    update_fixture f;
    f.serve({{{"size", 100'000}}}, mode, {});
    // The request itself still answers ok; the failure only appears in the status once the task
    // has run.
    EXPECT_EQ(f.download(f.url("1.0.10"), "1.0.10", ""), ok);
    f.tasks.wait_all();
    auto state = f.kit.downloads().status();
    EXPECT_EQ(state.phase, download_phase::failed);
    EXPECT_EQ(state.error, error);
    EXPECT_FALSE(f.leftovers());
    EXPECT_FALSE(fs::exists(f.installer("1.0.10")));
  }

  temp_folder folder;
  task_runner tasks;
  auto config = test_config(folder.path(), "http://127.0.0.1:9"); // nothing listens there
  corvel::kit closed(config, corvel::kit_host{tasks.function(), corvel::system_seconds, {}});
  EXPECT_EQ(closed.downloads().request_download({corvel::installer_url(config, "1.0.10"), "1.0.10", ""}), ok);
  tasks.wait_all();
  auto state = closed.downloads().status();
  EXPECT_EQ(state.phase, download_phase::failed);
  // A refused connection gives the request-failure prefix.
  EXPECT_TRUE(state.error.starts_with("请求失败: ")) << state.error;
}

TEST(CorvelUpdater, AStaleChecksumHealsOnceAfterARecheck)
{
  update_fixture f;
  // The installer was rebuilt: the manifest first names the old build's
  // checksum and names the new one when asked again.
  const std::string old_sha(64, '0');
  // The first setup only learns the checksum of the seed-9 body; the second serves that same body
  // with manifests naming the old checksum, then the new one.
  auto described = f.serve({{{"size", 70'000}, {"seed", 9}}}, "length", {});
  auto new_sha = f.body_sha(described, 0);
  f.serve({{{"size", 70'000}, {"seed", 9}}}, "length", {old_sha, new_sha});

  // check_now takes the first manifest, so the stored check names the stale checksum.
  EXPECT_EQ(f.kit.check_now()["setup_sha256"], old_sha);
  EXPECT_EQ(f.download("", "", ""), ok); // everything from the stored check
  f.tasks.wait_all();
  auto state = f.kit.downloads().status();
  EXPECT_EQ(state.phase, download_phase::downloaded) << state.error;
  EXPECT_EQ(state.received, 70'000u);
  // The first transfer mismatches, the kit checks again, gets the new checksum on the second
  // manifest request, downloads again and succeeds.
  EXPECT_EQ(f.downloads_served(), 2);
  EXPECT_EQ(f.server.stats()["manifestRequests"], 2);
  EXPECT_EQ(f.kit.state().load().update_setup_sha256, new_sha); // the re-check was recorded
  EXPECT_EQ(corvel::file_sha256(f.installer("1.0.10")), new_sha);
}

TEST(CorvelUpdater, ChecksumMismatchesThatDoNotHealFail)
{
  const std::string a(64, 'a'), b(64, 'b');
  const std::string message_a = "sha256 校验失败（期望 aaaaaaaa…，实际 ";
  struct row {
    std::string name;
    json manifests_after_first; // what the re-check sees
    std::string error_start;
    std::string error_end;
    int downloads;
  };
  const std::string tail = "…）——服务器上的安装包可能已重新构建，请重试；若仍失败，请到官网下载页手动下载";
  // The rows cover four outcomes. A re-check naming a different checksum retries once and reports
  // against that checksum (two downloads). A re-check naming the same checksum retries nothing. A
  // newer version on the server adds a hint to check again. A failed re-check keeps the first
  // message. Every error names the first 8 characters of both the expected and the actual
  // checksum.
  const std::vector<row> rows{
    {"second mismatch", json{{"version", "1.0.10"}, {"sha256", b}}, "sha256 校验失败（期望 bbbbbbbb…，实际 ", tail, 2},
    {"same checksum", json{{"version", "1.0.10"}, {"sha256", a}}, message_a, tail, 1},
    {"newer release", json{{"version", "1.0.11"}, {"sha256", b}}, message_a,
     tail + "；服务器上已有更新的版本 v1.0.11，请重新检查更新后重试", 1},
    {"re-check fails", "not json", message_a, tail, 1},
  };
  for (const auto& [name, recheck, error_start, error_end, downloads] : rows) {
    SCOPED_TRACE(name);
    update_fixture f;
    auto described =
      f.serve_raw({{{"size", 5000}, {"seed", 3}}}, "length", json::array({json{{"version", "1.0.10"}, {"sha256", a}}, recheck}));
    f.kit.check_now();
    EXPECT_EQ(f.download("", "", ""), ok);
    f.tasks.wait_all();
    auto state = f.kit.downloads().status();
    EXPECT_EQ(state.phase, download_phase::failed);
    EXPECT_TRUE(state.error.starts_with(error_start + std::string(described[0]["sha256"]).substr(0, 8))) << state.error;
    EXPECT_TRUE(state.error.ends_with(error_end)) << state.error;
    EXPECT_EQ(f.downloads_served(), downloads);
    EXPECT_FALSE(f.leftovers());
    EXPECT_FALSE(fs::exists(f.installer("1.0.10")));
  }
}

TEST(CorvelUpdater, ASecondRequestForTheDownloadingVersionStartsNothing)
{
  update_fixture f;
  // "hold" sends part of the body and then waits for the __release call below, which keeps the
  // download running while the second request is made.
  auto described = f.serve({{{"size", 200'000}}}, "hold", {});
  EXPECT_EQ(f.download(f.url("1.0.10"), "1.0.10", f.body_sha(described, 0)), ok);
  ASSERT_TRUE(wait_until([&] { return f.kit.downloads().status().received > 0; }));
  auto running = f.kit.downloads().status();
  EXPECT_EQ(running.phase, download_phase::downloading);
  EXPECT_EQ(running.total, 200'000u);
  EXPECT_EQ(f.download(f.url("1.0.10"), "1.0.10", f.body_sha(described, 0)), ok);
  // The repeat request answers ok but starts no second task.
  EXPECT_EQ(f.tasks.started(), 1);
  post_json(f.server.base() + "/__release?name=velmaris-setup-1.0.10.exe", json::object());
  f.tasks.wait_all();
  EXPECT_EQ(f.kit.downloads().status().phase, download_phase::downloaded);
  EXPECT_EQ(f.downloads_served(), 1);
}

TEST(CorvelUpdater, AnInstallerAlreadyThereIsReportedWithoutDownloading)
{
  const std::string small(1000, 'x');
  const std::string large(1'048'577, 'y');
  enum class checksum { of_present_file, of_served_body, none };
  struct row {
    std::string name;
    std::string present;
    checksum requested;
    bool downloads;
  };
  // A present file is trusted when its checksum matches the requested one. With no checksum it is
  // trusted only above 1 MiB: 1048577 bytes pass, while exactly 1048576 are downloaded again.
  const std::vector<row> rows{
    {"right checksum", small, checksum::of_present_file, false},
    {"other checksum", small, checksum::of_served_body, true},
    {"no checksum, larger than 1 MiB", large, checksum::none, false},
    {"no checksum, 1 MiB or less", std::string(1'048'576, 'z'), checksum::none, true},
  };
  for (const auto& [name, present, requested, downloads] : rows) {
    SCOPED_TRACE(name);
    update_fixture f;
    auto described = f.serve({{{"text", "fresh installer"}}}, "length", {});
    write_file(f.installer("1.0.10"), present);
    std::string sha = requested == checksum::of_present_file ? velmaris::sha256_hex(present)
                      : requested == checksum::of_served_body ? f.body_sha(described, 0)
                                                              : std::string{};
    EXPECT_EQ(f.download(f.url("1.0.10"), "1.0.10", sha), ok);
    // When nothing is downloaded, the status is already downloaded before any task runs, with
    // received and total both equal to the file's size.
    if (!downloads) {
      auto state = f.kit.downloads().status();
      EXPECT_EQ(state.phase, download_phase::downloaded);
      EXPECT_EQ(state.received, present.size());
      EXPECT_EQ(state.total, present.size());
      EXPECT_EQ(state.path, f.installer("1.0.10"));
    }
    f.tasks.wait_all();
    EXPECT_EQ(f.downloads_served(), downloads ? 1 : 0);
    EXPECT_EQ(f.tasks.started(), downloads ? 1 : 0);
    EXPECT_EQ(f.kit.downloads().status().phase, download_phase::downloaded);
    // The re-downloaded body is the 15-byte "fresh installer" text; otherwise the present file is
    // left untouched.
    EXPECT_EQ(fs::file_size(f.installer("1.0.10")), downloads ? 15u : present.size());
  }
}

} // namespace
