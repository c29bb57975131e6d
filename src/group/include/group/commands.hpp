#pragma once
// Page commands of the module group.
#include "commands/command.hpp"

namespace qm::group {

// () -> [{"steam_id", "persona_name", "avatar_url", "in_group"}, ...]
commands::Outcome friends_list(commands::Call& call);
// {input: text} -> the member {"steam_id", "persona_name", "avatar_url", "added_at"}
commands::Outcome friend_add(commands::Call& call);
// () -> [{"steam_id", "app_id", "game_name"}, ...]
commands::Outcome group_playing_get(commands::Call& call);
// () -> {"games", "private_member_ids", "generated_at"}
commands::Outcome group_shared_games(commands::Call& call);

// Failures are recorded under "group" and rejected with their code.
// {steamId: text} -> null; an unknown id is no error; "db_error" (recorded under "group").
commands::Outcome friend_remove(commands::Call& call);
// {} -> the members as an array, by persona name; "db_error" (recorded under "group").
commands::Outcome group_members_list(commands::Call& call);

inline constexpr commands::Command COMMANDS[] = {
    {"friends_list", commands::Run::Async, &friends_list, "group"},
    {"friend_add", commands::Run::Async, &friend_add, "group"},
    {"group_playing_get", commands::Run::Async, &group_playing_get, "group"},
    {"group_shared_games", commands::Run::Async, &group_shared_games, "group"},
    {"friend_remove", commands::Run::Sync, &friend_remove, "group"},
    {"group_members_list", commands::Run::Sync, &group_members_list, "group"},
};

}  // namespace qm::group
