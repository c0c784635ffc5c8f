#pragma once
#include "corvel/kit_config.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace velmaris {

// The usable form of a stand-in server base: trimmed, trailing '/' removed,
// and only when it starts with http:// or https://.
std::optional<std::string> usable_mock_base(const char* value);

// VELMARIS_FEEDBACK_SECRET when set and not empty, else the build's constant.
std::string feedback_secret();

// The program's configuration of the services kit for a data folder,
// honouring VELMARIS_UPDATE_MOCK_BASE, VELMARIS_FEEDBACK_MOCK_BASE and
// VELMARIS_FEEDBACK_SECRET.
corvel::kit_config make_kit_config(const std::filesystem::path& data_folder);

} // namespace velmaris
