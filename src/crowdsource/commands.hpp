#pragma once
// Page commands of the module crowdsource: the installation's identity and
// whether it shares install sizes.
#include "commands/command.hpp"

namespace qm::crowdsource {

// {optOut: bool} -> null; creates the identity first when there is none;
// "db_error" (recorded under "crowdsource").
commands::Outcome installation_sizes_opt_out(commands::Call& call);
// {} -> {"client_id", "opt_out", "last_submission_at"}; creates the identity
// when there is none; "db_error" (recorded under "crowdsource").
commands::Outcome installation_sizes_status(commands::Call& call);

inline constexpr commands::Command COMMANDS[] = {
    {"installation_sizes_opt_out", commands::Run::Sync, &installation_sizes_opt_out},
    {"installation_sizes_status", commands::Run::Sync, &installation_sizes_status},
};

}  // namespace qm::crowdsource
