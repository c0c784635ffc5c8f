#include "server/api_routes.hpp"

#include "server/browser_routes.hpp"
#include "server/desktop_helper_routes.hpp"
#include "server/document_routes.hpp"
#include "server/export_routes.hpp"
#include "server/library_routes.hpp"
#include "server/prefs_routes.hpp"

namespace velmaris::server {

void add_api_routes(router& routes, host_state& state)
{
  // Each endpoint family registers itself here as it lands.
  add_prefs_routes(routes, state);
  add_desktop_helper_routes(routes, state);
  add_document_routes(routes, state);
  add_export_routes(routes, state);
  add_library_routes(routes, state);
  add_browser_routes(routes, state);
}

} // namespace velmaris::server
