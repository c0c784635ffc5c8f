#pragma once
#include "host_state.hpp"
#include "http/router.hpp"

namespace velmaris::server {

// /_prefs (read and merge the preferences) and /_config (the recent files).
void add_prefs_routes(router& routes, host_state& state);

} // namespace velmaris::server
