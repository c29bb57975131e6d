#pragma once
// Test switches of the opening commands. Not for application code.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

namespace qm::commands::testing {

// Replaces the sleep of the quit-on-play task (none: the real sleep), so a
// test can drive the 5 s with a clock of its own. True when the whole time
// passed; false when the stop was requested first.
using Sleeper = std::function<bool(std::chrono::steady_clock::duration, std::stop_token)>;
void set_quit_sleeper(Sleeper sleeper);

// How many quit-on-play tasks have been started in this process.
std::uint64_t quit_threads_started();

}  // namespace qm::commands::testing
