#pragma once

namespace velmaris {

// The whole life of the host process: start-up, then the window's event loop.
int run_host(int argc, char** argv);

} // namespace velmaris
