#pragma once
#include <filesystem>
#include <random>
#include <string>

namespace velmaris::test_support {

// A fresh folder under the system's temporary folder, removed at the end.
class temp_folder {
public:
  temp_folder()
  {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("velmaris-test-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~temp_folder()
  {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;

  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

} // namespace velmaris::test_support
