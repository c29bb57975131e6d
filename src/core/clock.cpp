/*
 * Turns a system-clock time into whole Unix seconds, dropping the fraction and giving 0 for times
 * before the epoch.
 */
#include "core/clock.hpp"

namespace qm::clock {

std::int64_t unix_secs_of(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  if (ns < 0) return 0;
  return ns / 1'000'000'000;
}

std::int64_t unix_now_secs() { return unix_secs_of(std::chrono::system_clock::now()); }

}  // namespace qm::clock
