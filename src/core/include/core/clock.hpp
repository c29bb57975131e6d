#pragma once
#include <chrono>
#include <cstdint>

namespace qm::clock {

// Whole seconds since 1970-01-01 UTC, truncated; 0 when the clock stands before 1970.
std::int64_t unix_now_secs();

// The same rule for any system-clock reading (exposed for tests).
std::int64_t unix_secs_of(std::chrono::system_clock::time_point t);

}  // namespace qm::clock
