#pragma once
#include "host_state.hpp"
#include "http/router.hpp"

namespace velmaris::server {

// Registers the program's JSON endpoints (the /_… routes) on the table.
void add_api_routes(router& routes, host_state& state);

} // namespace velmaris::server
