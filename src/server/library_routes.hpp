#pragma once
#include "host_state.hpp"
#include "http/router.hpp"

namespace velmaris::server {

// /_library, /_favorite, /_history/remove and /_history/clear.
void add_library_routes(router& routes, host_state& state);

} // namespace velmaris::server
