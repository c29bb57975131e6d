#pragma once
// Page command of install-size sharing; a failure is recorded under "crowdsource".
#include "commands/command.hpp"

namespace qm::crowdsource {

// -> {"submitted","skipped","failed","opted_out"}
commands::Outcome installation_sizes_submit(commands::Call& call);

inline constexpr commands::Command COMMANDS[] = {
    {"installation_sizes_submit", commands::Run::Async, &installation_sizes_submit},
};

}  // namespace qm::crowdsource
