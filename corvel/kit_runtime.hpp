#pragma once
#include <cstdint>
#include <functional>

namespace corvel {

// Seconds since 1970-01-01 UTC. Injected so that the once-a-day and
// every-three-minutes rules can be exercised without waiting.
using clock_fn = std::function<std::uint64_t()>;
// Runs a task in the background; the caller does not wait for it.
using spawn_fn = std::function<void(std::function<void()>)>;

std::uint64_t system_seconds();

} // namespace corvel
