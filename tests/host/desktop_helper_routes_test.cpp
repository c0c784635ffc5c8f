#include "server/desktop_helper_routes.hpp"
#include "base/utf8.hpp"
#include "platform/system_facts.hpp"
#include "scoped_env.hpp"
#include "temp_folder.hpp"

#include <fstream>
#include <gtest/gtest.h>

using namespace velmaris::server;
namespace fs = std::filesystem;

TEST(desktop_helper_routes, image_types_by_extension)
{
  const struct {
    const char* path;
    const char* mime;
  } cases[] = {
    {"/a/photo.JPG", "image/jpeg"}, {"b.jpeg", "image/jpeg"},         {"c.png", "image/png"},
    {"d.GIF", "image/gif"},         {"e.webp", "image/webp"},         {"f.bmp", "image/bmp"},
    {"g.Svg", "image/svg+xml"},     {"drawing.tiff", "application/octet-stream"},
    {"noext", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(image_mime_type(c.path), c.mime);
  }
}

TEST(desktop_helper_routes, line_numbers_fit_in_32_bits)
{
  const struct {
    const char* text;
    std::optional<std::uint32_t> line;
  } cases[] = {
    {"12", 12u},           {"0", 0u},          {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
    {"abc", std::nullopt}, {"", std::nullopt}, {"-1", std::nullopt},        {"+3", std::nullopt},
    {"12a", std::nullopt}, {" 1", std::nullopt}, {"007", 7u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_line_number(c.text), c.line);
  }
}

// The search is run from inside the test folder with relative folder names,
// so that the rows of both systems run on either: a ';' or ':' in a row is a
// separator or part of a name only by the row's own rules.
class current_folder {
public:
  explicit current_folder(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~current_folder() { fs::current_path(old_); }
  current_folder(const current_folder&) = delete;
  current_folder& operator=(const current_folder&) = delete;

private:
  fs::path old_;
};

TEST(desktop_helper_routes, viewer_search_order)
{
  velmaris::test_support::temp_folder folder;
  current_folder inside(folder.path());
  auto make = [&](const char* relative) {
    auto file = velmaris::path_from_utf8(relative);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
    return velmaris::utf8_of(file);
  };
  // As find_dorvex names what it finds: joined a part at a time.
  auto in = [](std::initializer_list<const char*> parts) {
    fs::path joined;
    for (const char* part : parts) joined /= velmaris::path_from_utf8(part);
    return velmaris::utf8_of(joined);
  };
  auto pref = make("pref/viewer");
  make("bin1/dorvex.exe");
  make("bin2/dorvex");
  make("semi;colon/dorvex.exe");
  make("pf/dorvex/dorvex.exe");
  make("pf86/dorvex/dorvex.exe");
  make("opt/dorvex/dorvex");
  auto handler = make("apps/Dorvex.EXE");
  auto linux_handler = make("apps/dorvex");
  auto other_handler = make("apps/typora");
  auto returns = [](std::optional<std::string> value) { return [value] { return value; }; };
  using velmaris::platform::program_search;
  auto linux_system = [](std::string path, std::vector<std::string> installs = {}) {
    return program_search{std::move(path), ':', {"dorvex", "dorvex.exe"}, std::move(installs)};
  };
  auto windows_system = [](std::string path, std::vector<std::string> installs = {}) {
    return program_search{std::move(path), ';', {"dorvex.exe"}, std::move(installs), true};
  };

  const struct {
    const char* name;
    dorvex_places places;
    std::optional<std::string> found;
  } cases[] = {
    {"linux: preference first", {pref, linux_system("bin1:bin2", {"opt"}), returns(handler)}, pref},
    {"linux: missing preference is skipped", {"pref/none", linux_system("empty::bin1"), returns(handler)}, in({"bin1", "dorvex.exe"})},
    {"linux: PATH in order", {std::nullopt, linux_system("bin2:bin1"), returns(handler)}, in({"bin2", "dorvex"})},
    {"linux: ';' is part of a folder name", {std::nullopt, linux_system("empty:semi;colon"), nullptr}, in({"semi;colon", "dorvex.exe"})},
    {"linux: quotes are part of a folder name", {std::nullopt, linux_system("\"bin1\""), nullptr}, std::nullopt},
    {"linux: markdown handler named dorvex", {std::nullopt, linux_system("empty", {"opt"}), returns(linux_handler)}, linux_handler},
    {"linux: other markdown handler", {std::nullopt, linux_system("", {"opt"}), returns(other_handler)}, in({"opt", "dorvex", "dorvex"})},
    {"linux: install folder", {std::nullopt, linux_system("", {"empty", "opt"}), nullptr}, in({"opt", "dorvex", "dorvex"})},
    {"windows: preference first", {pref, windows_system("bin1;bin2", {"pf"}), returns(handler)}, pref},
    {"windows: PATH split at ';' in order", {std::nullopt, windows_system("empty;;semi;colon;bin1"), returns(handler)}, in({"bin1", "dorvex.exe"})},
    {"windows: only dorvex.exe counts", {std::nullopt, windows_system("bin2;bin1"), nullptr}, in({"bin1", "dorvex.exe"})},
    {"windows: a quoted folder", {std::nullopt, windows_system("empty;\"bin1\";bin2"), nullptr}, in({"bin1", "dorvex.exe"})},
    {"windows: a lone quote is no quoting", {std::nullopt, windows_system("\"", {"pf"}), nullptr}, in({"pf", "dorvex", "dorvex.exe"})},
    {"windows: ':' does not split", {std::nullopt, windows_system("bin2:bin1"), nullptr}, std::nullopt},
    {"windows: markdown handler in any case", {std::nullopt, windows_system("empty", {"pf"}), returns(handler)}, handler},
    {"windows: handler without .exe", {std::nullopt, windows_system("", {"pf"}), returns(linux_handler)}, in({"pf", "dorvex", "dorvex.exe"})},
    {"windows: Program Files before x86", {std::nullopt, windows_system("", {"empty", "pf", "pf86"}), returns(other_handler)}, in({"pf", "dorvex", "dorvex.exe"})},
    {"windows: x86 Program Files", {std::nullopt, windows_system("", {"pf86"}), nullptr}, in({"pf86", "dorvex", "dorvex.exe"})},
    {"windows: no /opt layout", {std::nullopt, windows_system("", {"opt"}), nullptr}, std::nullopt},
    {"nothing", {std::nullopt, linux_system("", {"empty"}), returns(std::nullopt)}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_dorvex(c.places), c.found);
  }
}

// The places of the system the program runs on.
TEST(desktop_helper_routes, viewer_places_of_this_system)
{
  using velmaris::test_support::scoped_env;
  scoped_env path("PATH", "/a:/b;c");
  scoped_env program_files("ProgramFiles", "C:\\Program Files");
  scoped_env program_files_x86("ProgramFiles(x86)", "C:\\Program Files (x86)");
  auto places = velmaris::platform::program_search_for("dorvex");
  EXPECT_EQ(places.search_path, "/a:/b;c");
#ifdef _WIN32
  EXPECT_EQ(places.separator, ';');
  EXPECT_EQ(places.file_names, std::vector<std::string>{"dorvex.exe"});
  EXPECT_EQ(places.install_folders, (std::vector<std::string>{"C:\\Program Files", "C:\\Program Files (x86)"}));
#else
  EXPECT_EQ(places.separator, ':');
  EXPECT_EQ(places.file_names, (std::vector<std::string>{"dorvex", "dorvex.exe"}));
  EXPECT_EQ(places.install_folders, std::vector<std::string>{"/opt"});
#endif
}
