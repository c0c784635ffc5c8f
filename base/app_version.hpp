#pragma once
#include <string_view>

namespace velmaris {

inline constexpr std::string_view app_version = "1.0.9";

} // namespace velmaris
