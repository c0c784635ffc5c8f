#include "server/api_routes.hpp"

namespace velmaris::server {

void add_api_routes(router&, host_state&)
{
  // Each endpoint family registers itself here as it lands.
}

} // namespace velmaris::server
