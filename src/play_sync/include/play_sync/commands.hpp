#pragma once
// Page commands of play sync; failures are recorded under "play_sync".
#include "commands/command.hpp"

namespace qm::play_sync {

// -> "synced" | "unchanged" | "deleted" | "disabled" | "signed_out"
commands::Outcome play_sync_run(commands::Call& call);
// -> {"machines":[{"client_id","machine_name","platform","updated_at","games"}...],"this_client_id"}
commands::Outcome machines_list(commands::Call& call);

inline constexpr commands::Command COMMANDS[] = {
    {"play_sync_run", commands::Run::Async, &play_sync_run, "play_sync"},
    {"machines_list", commands::Run::Async, &machines_list, "play_sync"},
};

}  // namespace qm::play_sync
