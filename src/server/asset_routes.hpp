#pragma once
#include "server/placeholders.hpp"
#include "http/router.hpp"

#include <functional>

namespace velmaris::server {

// The page, its style sheets, scripts, libraries and icon, served from the
// executable; the page gets its configuration filled in.
void add_asset_routes(router& routes, std::function<placeholder_values()> values);

} // namespace velmaris::server
