#pragma once
// Page command of the speed test; a failure is recorded under "speed_test".
#include "commands/command.hpp"

namespace qm::speed_test {

// -> {"mbps","measured_at","bytes_received","elapsed_ms","samples"}
commands::Outcome speed_test_run(commands::Call& call);

// {} -> {"mbps", "measured_at"} of the newest result, or null; "db_error"
// (recorded under "speed_test").
commands::Outcome speed_test_latest(commands::Call& call);

inline constexpr commands::Command COMMANDS[] = {
    {"speed_test_run", commands::Run::Async, &speed_test_run, "speed_test"},
    {"speed_test_latest", commands::Run::Sync, &speed_test_latest, "speed_test"},
};

}  // namespace qm::speed_test
