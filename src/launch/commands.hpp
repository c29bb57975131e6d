#pragma once
// Page commands of the module launch (their bodies are in launch.cpp, beside
// the hand-over helpers they share).
#include "commands/command.hpp"
#include "launch/launch.hpp"

namespace qm::commands::launch {

inline constexpr Command COMMANDS[] = {
    {"open_steam_friend_game", Run::Sync, &open_steam_friend_game},
    {"open_steam_game", Run::Sync, &open_steam_game},
    {"open_battlenet_game", Run::Sync, &open_battlenet_game},
    {"open_steam_store_page", Run::Sync, &open_steam_store_page},
    {"open_external", Run::Sync, &open_external},
};

}  // namespace qm::commands::launch
