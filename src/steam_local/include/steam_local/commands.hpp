#pragma once
// Page commands of the module steam_local.
#include "commands/command.hpp"

namespace qm::steam_local {

// "installed_games_get": no arguments, the installed-games scan as a JSON
// array; a machine without Steam answers [].
commands::Outcome installed_games_get_command(commands::Call& call);

inline constexpr commands::Command COMMANDS[] = {
    {"installed_games_get", commands::Run::Async, &installed_games_get_command, "steam_local"},
};

}  // namespace qm::steam_local
