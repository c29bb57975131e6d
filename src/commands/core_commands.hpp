/*
 * Declares handlers of one shared signature and the table that ties each to its command name. The
 * entries are Run::Sync, so start_command runs them on the calling thread before it returns.
 */
#pragma once
// Commands the dispatcher carries out itself.
#include "commands/command.hpp"
#include "commands/db_readers.hpp"
#include "core/json.hpp"

namespace qm::commands::core {

Outcome ping(Call& call);
Outcome auth_get_current_user(Call& call);
Outcome friend_remove(Call& call);
Outcome group_members_list(Call& call);

inline constexpr Command COMMANDS[] = {
    {"ping", Run::Sync, &ping},
    {"auth_get_current_user", Run::Sync, &auth_get_current_user},
    {"friend_remove", Run::Sync, &friend_remove},
    {"group_members_list", Run::Sync, &group_members_list},
};

}  // namespace qm::commands::core
