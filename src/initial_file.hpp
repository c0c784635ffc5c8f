#pragma once
#include "app_config.hpp"

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmaris {

struct initial_file {
  std::filesystem::path path;
  bool from_command_line = false;
};

struct initial_file_inputs {
  std::optional<std::string> argument;             // first command-line argument
  std::optional<std::filesystem::path> working_dir; // nothing when it cannot be determined
  const nlohmann::json& prefs;
};

// Picks the document the page opens first: the command-line argument, else
// (unless the preference reopenLastFile is false) the last file. A remembered
// file that no longer exists is dropped from `config` and `save` is called.
std::optional<initial_file> choose_initial_file(
  const initial_file_inputs& inputs, app_config& config,
  const std::function<std::expected<void, std::string>(const app_config&)>& save);

} // namespace velmaris
