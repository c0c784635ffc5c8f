#pragma once
#include "host_state.hpp"
#include "http/router.hpp"

namespace velmaris::server {

// /_export: the page's finished export written where the user chooses.
void add_export_routes(router& routes, host_state& state);

} // namespace velmaris::server
