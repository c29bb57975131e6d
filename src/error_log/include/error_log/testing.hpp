#pragma once
// Test switches of the error log. Not for application code.
#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>

namespace qm::error_log::testing {

// Turns the log off and forgets its configuration, the upload throttle and
// any rotation back-off; a poisoned lock becomes usable again.
void reset();

// Poisons the log's lock, as a holder that ended by an exception would.
void poison();

// Moves the log's monotonic clock forward by `d` (throttle and back-off).
void advance_clock(std::chrono::steady_clock::duration d);

// Replaces the rename used by the rotation (none: the real one).
using RenameFn = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
void set_rename(RenameFn fn);

// Waits until no started upload is running; false on time-out.
bool wait_for_uploads(std::chrono::milliseconds timeout);

}  // namespace qm::error_log::testing
