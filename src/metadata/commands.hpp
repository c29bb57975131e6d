#pragma once
// Page commands of the module metadata.
#include "commands/command.hpp"

namespace qm::metadata {

// {appIds: [u32]} -> {"entries": every stored row of the ids, "needs_fetch":
// the ids without a fresh row}; no network; "db_error" (recorded under "metadata").
commands::Outcome app_metadata_get(commands::Call& call);

inline constexpr commands::Command COMMANDS[] = {
    {"app_metadata_get", commands::Run::Sync, &app_metadata_get},
};

}  // namespace qm::metadata
