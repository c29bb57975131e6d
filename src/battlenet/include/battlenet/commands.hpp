#pragma once
// Page commands of the module battlenet.
#include "commands/command.hpp"

namespace qm::battlenet {

// "battlenet_games_get": no arguments; the installed games with their
// pending updates as a JSON array (`to_json` of each). Never rejects.
commands::Outcome battlenet_games_get(commands::Call& call);

// "battlenet_running_get": no arguments; the uid of the running installed
// game as a JSON string, or null. Never rejects.
commands::Outcome battlenet_running_get(commands::Call& call);

inline constexpr commands::Command COMMANDS[] = {
    {"battlenet_games_get", commands::Run::Async, &battlenet_games_get, "battlenet"},
    {"battlenet_running_get", commands::Run::Async, &battlenet_running_get, "battlenet"},
};

}  // namespace qm::battlenet
