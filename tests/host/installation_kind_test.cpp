#include "installation_kind.hpp"
#include "platform/system_facts.hpp"
#include "scoped_env.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

using namespace velmaris;

namespace {

#ifdef _WIN32
// Records an installation folder in the registry value the installer writes
// (HKLM\Software\Velmaris InstallDir) for one scope, and puts back what was
// there before.
class recorded_install_dir {
public:
  recorded_install_dir()
  {
    DWORD bytes = 0;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) == ERROR_SUCCESS) {
      std::wstring text(bytes / sizeof(wchar_t), L'\0');
      if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) == ERROR_SUCCESS)
        old_ = text.c_str();
    }
  }
  ~recorded_install_dir() { set(old_); }
  recorded_install_dir(const recorded_install_dir&) = delete;
  recorded_install_dir& operator=(const recorded_install_dir&) = delete;

  // False when the registry refuses the change (no rights to the machine's keys).
  bool set(const std::optional<std::filesystem::path>& folder)
  {
    if (!folder) {
      LSTATUS status = ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key, value);
      return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    const std::wstring& text = folder->native();
    return ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, value, REG_SZ, text.c_str(),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }

private:
  static constexpr const wchar_t* key = L"Software\\Velmaris";
  static constexpr const wchar_t* value = L"InstallDir";
  std::optional<std::filesystem::path> old_;
};
#endif

} // namespace

TEST(installation_kind, table)
{
  test_support::temp_folder folder;
  auto install = folder.path() / "Velmaris";
  auto elsewhere = folder.path() / "Downloads";
  std::filesystem::create_directories(install / "bin");
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directories(folder.path() / "Velmaris2"); // so that the prefix row is judged by its path
  // Wine cannot make links; the row through one is left out there.
  std::error_code link_error;
  std::filesystem::create_directory_symlink(install, folder.path() / "link", link_error);

  const struct {
    const char* name;
    bool forced;
    std::optional<std::filesystem::path> install_dir;
    std::optional<std::filesystem::path> executable;
    bool portable;
  } cases[] = {
    {"inside the installation folder", false, install, install / "velmaris", false},
    {"in a sub-folder of it", false, install, install / "bin" / "velmaris", false},
    {"through a link to it", false, install, folder.path() / "link" / "velmaris", false},
    {"forced portable", true, install, install / "velmaris", true},
    {"no recorded installation", false, std::nullopt, install / "velmaris", true},
    {"empty recorded installation", false, std::filesystem::path(), install / "velmaris", true},
    {"elsewhere", false, install, elsewhere / "velmaris", true},
    {"name prefix is not containment", false, install, folder.path() / "Velmaris2" / "velmaris", true},
    {"executable unknown", false, install, std::nullopt, true},
  };
  for (const auto& c : cases) {
    if (link_error && c.executable && c.executable->parent_path().filename() == "link") continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_portable_copy(c.forced, c.install_dir, c.executable), c.portable);
  }
}

// The running program is judged by the folder it really runs from, the
// recorded installation folder and VELMARIS_FORCE_PORTABLE.
TEST(installation_kind, the_running_program_is_judged_by_its_own_folder)
{
  auto executable = platform::executable_path();
  ASSERT_TRUE(executable);
  EXPECT_EQ(executable->stem(), "installation_kind_test");
  EXPECT_TRUE(std::filesystem::is_regular_file(*executable));
  auto program_folder = executable->parent_path();
  test_support::temp_folder elsewhere;

  const struct {
    const char* name;
    std::optional<std::filesystem::path> recorded; // the installer's folder
    bool forced;
    bool portable;
  } cases[] = {
#ifdef _WIN32
    {"installed in the program's folder", program_folder, false, false},
    {"installed in a folder above it", program_folder.parent_path(), false, false},
    {"installed there but forced portable", program_folder, true, true},
    {"installed elsewhere", elsewhere.path(), false, true},
    {"nothing recorded", std::nullopt, false, true},
#else
    // Linux records no installation: every copy is portable.
    {"not forced", std::nullopt, false, true},
    {"forced", std::nullopt, true, true},
#endif
  };
#ifdef _WIN32
  recorded_install_dir record;
#else
  EXPECT_FALSE(platform::install_dir()) << "a Linux copy has no recorded installation";
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    if (!record.set(c.recorded)) GTEST_SKIP() << "the registry refuses to record an installation folder";
    ASSERT_TRUE(platform::install_dir() == c.recorded);
#endif
    test_support::scoped_env forced("VELMARIS_FORCE_PORTABLE", c.forced ? std::optional<std::string>("1") : std::nullopt);
    EXPECT_EQ(installation_is_portable(), c.portable);
  }
}
