#pragma once
// Page commands of the module speed_test.
#include "commands/command.hpp"

namespace qm::speed_test {

// {} -> {"mbps", "measured_at"} of the newest result, or null; "db_error"
// (recorded under "speed_test").
commands::Outcome speed_test_latest(commands::Call& call);

inline constexpr commands::Command COMMANDS[] = {
    {"speed_test_latest", commands::Run::Sync, &speed_test_latest},
};

}  // namespace qm::speed_test
