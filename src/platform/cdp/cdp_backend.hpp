#pragma once
#include "platform/window_backend.hpp"

#include <memory>

namespace velmaris::platform {

// Debian's Chromium driven over the DevTools protocol (a pipe).
std::unique_ptr<window_backend> make_cdp_backend();

} // namespace velmaris::platform
