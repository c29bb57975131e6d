#pragma once
// Page command of install-size sharing; a failure is recorded under "crowdsource".
#include "commands/command.hpp"

namespace qm::crowdsource {

// -> {"submitted","skipped","failed","opted_out"}
commands::Outcome installation_sizes_submit(commands::Call& call);

// {optOut: bool} -> null; creates the identity first when there is none;
// "db_error" (recorded under "crowdsource").
commands::Outcome installation_sizes_opt_out(commands::Call& call);
// {} -> {"client_id", "opt_out", "last_submission_at"}; creates the identity
// when there is none; "db_error" (recorded under "crowdsource").
commands::Outcome installation_sizes_status(commands::Call& call);

inline constexpr commands::Command COMMANDS[] = {
    {"installation_sizes_submit", commands::Run::Async, &installation_sizes_submit, "crowdsource"},
    {"installation_sizes_opt_out", commands::Run::Sync, &installation_sizes_opt_out, "crowdsource"},
    {"installation_sizes_status", commands::Run::Sync, &installation_sizes_status, "crowdsource"},
};

}  // namespace qm::crowdsource
