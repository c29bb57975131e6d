#pragma once
// Page commands of the module group.
#include "commands/command.hpp"

namespace qm::group {

// {steamId: text} -> null; an unknown id is no error; "db_error" (recorded under "group").
commands::Outcome friend_remove(commands::Call& call);
// {} -> the members as an array, by persona name; "db_error" (recorded under "group").
commands::Outcome group_members_list(commands::Call& call);

inline constexpr commands::Command COMMANDS[] = {
    {"friend_remove", commands::Run::Sync, &friend_remove},
    {"group_members_list", commands::Run::Sync, &group_members_list},
};

}  // namespace qm::group
