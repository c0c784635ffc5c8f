#pragma once
#include "platform/dialog_spec.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace velmaris::platform {

// The test seam VELMARIS_TEST_DIALOGS=<file>: no dialog is shown; each request
// takes the next line of that JSON-lines file ({"path": "…"} or
// {"cancel": true}; none left means cancel) and is appended to <file>.log.
class scripted_dialogs {
public:
  explicit scripted_dialogs(std::filesystem::path script);
  // The seam when the variable is set, else nothing.
  static std::optional<scripted_dialogs> from_environment();

  std::optional<std::string> answer(const dialog_spec& spec);

private:
  std::filesystem::path script_;
  std::size_t next_line_ = 0;
};

} // namespace velmaris::platform
