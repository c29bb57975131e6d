/*
 * Declares the handlers and the table that binds them to command names. Since the entries are
 * Run::Sync, a slow query or a wait for the connection lock holds up the thread that called
 * start_command.
 */
#pragma once
// Small synchronous commands that read or change stored data.
#include "commands/command.hpp"

namespace qm::commands::data {

Outcome app_metadata_get(Call& call);
Outcome games_first_seen_get(Call& call);
Outcome speed_test_latest(Call& call);
Outcome installation_sizes_opt_out(Call& call);
Outcome installation_sizes_status(Call& call);

inline constexpr Command COMMANDS[] = {
    {"app_metadata_get", Run::Sync, &app_metadata_get},
    {"games_first_seen_get", Run::Sync, &games_first_seen_get},
    {"speed_test_latest", Run::Sync, &speed_test_latest},
    {"installation_sizes_opt_out", Run::Sync, &installation_sizes_opt_out},
    {"installation_sizes_status", Run::Sync, &installation_sizes_status},
};

}  // namespace qm::commands::data
