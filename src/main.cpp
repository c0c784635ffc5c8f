#include "host_startup.hpp"
#include "base/log.hpp"

#include <cstdlib>
#include <exception>

int main(int argc, char** argv)
{
  try {
    return velmaris::run_host(argc, argv);
  } catch (const std::exception& error) {
    // Only construction that cannot go on ends here (no window system, no randomness).
    velmaris::log_line("[init] 启动失败: ", error.what());
    return EXIT_FAILURE;
  }
}
