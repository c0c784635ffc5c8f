#include "base/utf8.hpp"
#include "server/browser_routes.hpp"
#include "scoped_env.hpp"
#include "temp_folder.hpp"

#include <cstdlib>
#include <fstream>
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

TEST(browser_routes, a_renamed_file_keeps_its_extension)
{
  const struct {
    const char* old_name;
    const char* typed;
    bool is_folder;
    const char* final_name;
  } cases[] = {
    {"alpha.smm", "gamma", false, "gamma.smm"},
    {"alpha.smm", "gamma.smm", false, "gamma.smm"},
    {"alpha.smm", "Gamma.SMM", false, "Gamma.SMM"},
    {"alpha.smm", "gamma.md", false, "gamma.md.smm"},
    {"notes.txt.smm", "notes.txt", false, "notes.txt.smm"},
    {"Plan.MD", "计划", false, "计划.MD"},
    {"idea.mm", "idea.v2", false, "idea.v2.mm"},
    {"README", "readme", false, "readme"},
    {"maps.2024", "地图", true, "地图"},
    {"maps", "maps.old", true, "maps.old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.old_name) + " → " + c.typed);
    EXPECT_EQ(renamed_name(c.old_name, c.typed, c.is_folder), c.final_name);
  }
}

namespace {

namespace fs = std::filesystem;

velmaris::server::request json_post(std::string target, const nlohmann::json& body)
{
  velmaris::server::request req{http::verb::post, target, 11};
  req.set(http::field::content_type, "application/json");
  req.body() = body.dump();
  req.prepare_payload();
  return req;
}

struct answer {
  unsigned status;
  nlohmann::json body;
};

answer post(const router& routes, std::string target, const nlohmann::json& body)
{
  auto res = routes.handle(json_post(std::move(target), body));
  return {res.result_int(), nlohmann::json::parse(res.body(), nullptr, false)};
}

void write_text(const fs::path& file, std::string_view text)
{
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string read_text(const fs::path& file)
{
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

// A path as the routes take and give it: UTF-8 on every system.
std::string utf8_path(const fs::path& path) { return velmaris::utf8_of(path); }

#ifdef _WIN32
constexpr bool on_windows = true;
#else
constexpr bool on_windows = false;
#endif

TEST(browser_routes, rename_refuses_taken_and_bad_names_and_never_replaces)
{
  velmaris::test_support::temp_folder temp;
  auto folder = temp.path() / velmaris::path_from_utf8("导图 Ünïcode");
  write_text(folder / "alpha.smm", "A");
  write_text(folder / "beta.smm", "B");
  write_text(folder / "sub" / "inner.smm", "I");
  write_text(folder / "other", "O");
  velmaris::host_state state;
  router routes;
  add_browser_routes(routes, state);
  auto p = [&](const char* name) { return utf8_path(folder / velmaris::path_from_utf8(name)); };
  // A drive path names a missing folder on Windows and is no absolute path elsewhere.
  const auto drive_path = on_windows ? std::pair{404u, "文件不存在"} : std::pair{400u, "路径不合法"};

  const struct {
    const char* name;
    std::string path;
    const char* typed;
    unsigned status;
    std::string answer; // the new path, or the error text
  } cases[] = {
    {"file, extension kept", p("alpha.smm"), "伽马", 200, p("伽马.smm")},
    {"same name is no change", p("伽马.smm"), "伽马.smm", 200, p("伽马.smm")},
    {"name taken", p("伽马.smm"), "beta", 409, "同名条目已存在"},
    {"folder taken by a file", p("sub"), "other", 409, "同名条目已存在"},
    {"folder, trailing slash", p("sub") + "/", "资料", 200, p("资料")},
    {"slash in the name", p("beta.smm"), "a/b", 400, "名字不合法"},
    {"backslash in the name", p("beta.smm"), "a\\b", 400, "名字不合法"},
    {"dot dot", p("beta.smm"), "..", 400, "名字不合法"},
    {"empty name", p("beta.smm"), "  ", 400, "名字不合法"},
    {"missing source", p("gone.smm"), "x", 404, "文件不存在"},
    {"missing folder", p("nowhere/a.smm"), "x", 404, "文件不存在"},
    {"relative path", "alpha.smm", "x", 400, "路径不合法"},
    {"root", "/", "x", 400, "路径不合法"},
    {"dot dot path", p("sub/.."), "x", 400, "路径不合法"},
    {"dot path", p("sub/."), "x", 400, "路径不合法"},
    {"dot dot inside", p("sub/../beta.smm"), "x", 400, "路径不合法"},
    {"double slash", "//", "x", 400, "路径不合法"},
    {"drive path", "C:\\velmaris-missing\\a.smm", "x", drive_path.first, drive_path.second},
    {"drive root", "C:\\", "x", 400, "路径不合法"},
    {"NUL in the path", p("beta.smm") + std::string(1, '\0') + "x", "x", 400, "路径不合法"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = post(routes, "/_fsrename", {{"path", c.path}, {"name", c.typed}});
    EXPECT_EQ(got.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(got.body["path"], c.answer);
      EXPECT_EQ(got.body["ok"], true);
    } else {
      EXPECT_EQ(got.body["error"], c.answer);
    }
  }
  EXPECT_EQ(read_text(folder / velmaris::path_from_utf8("伽马.smm")), "A");
  EXPECT_EQ(read_text(folder / "beta.smm"), "B");
  EXPECT_EQ(read_text(folder / velmaris::path_from_utf8("资料") / "inner.smm"), "I");
  EXPECT_EQ(read_text(folder / "other"), "O");
  EXPECT_FALSE(fs::exists(folder / "alpha.smm"));
  EXPECT_FALSE(fs::exists(folder / "sub"));
  EXPECT_EQ(post(routes, "/_fsrename", {{"path", p("beta.smm")}}).status, 422u);
}

TEST(browser_routes, a_renamed_link_stays_a_link)
{
  velmaris::test_support::temp_folder temp;
  auto folder = temp.path() / "links";
  write_text(folder / "beta.smm", "B");
  std::error_code ec;
  fs::create_symlink(folder / "beta.smm", folder / "link.smm", ec);
  if (ec) GTEST_SKIP() << "this system makes no symbolic links here (" << ec.message() << ")";
  velmaris::host_state state;
  router routes;
  add_browser_routes(routes, state);

  auto got = post(routes, "/_fsrename", {{"path", utf8_path(folder / "link.smm")}, {"name", "link2"}});
  EXPECT_EQ(got.status, 200u);
  EXPECT_EQ(got.body["path"], utf8_path(folder / "link2.smm"));
  EXPECT_TRUE(fs::is_symlink(folder / "link2.smm"));
  EXPECT_EQ(read_text(folder / "beta.smm"), "B");
}

TEST(browser_routes, delete_moves_to_the_trash)
{
  velmaris::test_support::temp_folder temp;
  // The trash of this test's own data folder, on the same file system as the
  // files. Windows keeps its recycle bin itself: there the entries are only
  // seen to leave their folder.
  velmaris::test_support::set_env("XDG_DATA_HOME", utf8_path(temp.path() / "xdg"));
  auto folder = temp.path() / velmaris::path_from_utf8("删除");
  write_text(folder / "plan.smm", "P");
  write_text(folder / "maps" / "inner.smm", "I");
  velmaris::host_state state;
  router routes;
  add_browser_routes(routes, state);
  auto trash = temp.path() / "xdg" / "Trash" / "files";
  auto p = [&](const char* name) { return utf8_path(folder / name); };
  const auto drive_path = on_windows ? std::pair{404u, "文件不存在"} : std::pair{400u, "路径不合法"};

  const struct {
    const char* name;
    std::string path;
    unsigned status;
    const char* error;
  } cases[] = {
    {"file", p("plan.smm"), 200, nullptr},
    {"folder with content", p("maps"), 200, nullptr},
    {"already gone", p("plan.smm"), 404, "文件不存在"},
    {"relative path", "plan.smm", 400, "路径不合法"},
    {"root", "/", 400, "路径不合法"},
    {"parent of the folder", p("maps/.."), 400, "路径不合法"},
    {"drive path", "C:\\velmaris-missing\\plan.smm", drive_path.first, drive_path.second},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = post(routes, "/_fsdelete", {{"path", c.path}});
    EXPECT_EQ(got.status, c.status);
    if (c.error) {
      EXPECT_EQ(got.body["error"], c.error);
    } else {
      EXPECT_EQ(got.body, (nlohmann::json{{"ok", true}}));
    }
  }
  EXPECT_FALSE(fs::exists(folder / "plan.smm"));
  EXPECT_FALSE(fs::exists(folder / "maps"));
  if (!on_windows) {
    EXPECT_EQ(read_text(trash / "plan.smm"), "P");
    EXPECT_EQ(read_text(trash / "maps" / "inner.smm"), "I");
  }
}
