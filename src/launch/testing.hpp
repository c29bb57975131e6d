#pragma once
// Test switches of the opening commands. Not for application code.
#include <chrono>
#include <cstdint>
#include <functional>

namespace qm::commands::testing {

// Replaces the sleep of the quit-on-play thread (none: the real sleep), so a
// test can drive the 5 s with a clock of its own.
using Sleeper = std::function<void(std::chrono::steady_clock::duration)>;
void set_quit_sleeper(Sleeper sleeper);

// How many quit-on-play threads have been started in this process.
std::uint64_t quit_threads_started();

}  // namespace qm::commands::testing
