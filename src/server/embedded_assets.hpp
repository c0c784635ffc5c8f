#pragma once
#include <optional>
#include <string_view>
#include <vector>

namespace velmaris::server {

// A file of the page compiled into the executable, named by its route
// without the leading slash ("app/01-core.js", "lib/themes.js", "index.html").
struct embedded_asset {
  std::string_view name;
  std::string_view bytes;
};

const std::vector<embedded_asset>& embedded_assets();
std::optional<std::string_view> find_asset(std::string_view name);

} // namespace velmaris::server
