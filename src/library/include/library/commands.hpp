#pragma once
// Page commands of the module library.
#include "commands/command.hpp"

namespace qm::library {

// {forceRefresh: bool} -> {"games", "fetched_at", "source"}; failures are
// recorded under "library" and rejected with their code.
commands::Outcome library_get(commands::Call& call);
// {} -> [{"app_id", "first_seen"}] by ascending app id; "db_error" (recorded under "library").
commands::Outcome games_first_seen_get(commands::Call& call);

inline constexpr commands::Command COMMANDS[] = {
    {"library_get", commands::Run::Async, &library_get, "library"},
    {"games_first_seen_get", commands::Run::Sync, &games_first_seen_get, "library"},
};

}  // namespace qm::library
