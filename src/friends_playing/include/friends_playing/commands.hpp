#pragma once
// Page commands of the module friends_playing.
#include "commands/command.hpp"

namespace qm::friends_playing {

// {scope: "group" | "friends"} -> [{"steam_id", "app_id"}, ...]. An unknown
// scope is refused with "invalid_scope" and not recorded; other failures are
// recorded under "friends_playing" and rejected with their code.
commands::Outcome friends_playing_presence(commands::Call& call);

// {scope, force} -> the friends-playing view (cached for an hour unless
// forced). Refusals as for friends_playing_presence.
commands::Outcome friends_playing_get(commands::Call& call);

inline constexpr commands::Command COMMANDS[] = {
    {"friends_playing_get", commands::Run::Async, &friends_playing_get, "friends_playing"},
    {"friends_playing_presence", commands::Run::Async, &friends_playing_presence, "friends_playing"},
};

}  // namespace qm::friends_playing
