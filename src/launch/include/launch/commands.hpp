#pragma once
// Page commands of the module launch.
#include "commands/command.hpp"

namespace qm::launch {

// {appId: u32, action: SteamGameAction} -> null; "steam_not_installed",
// "open_steam_game_error" (recorded under "commands").
commands::Outcome open_steam_game(commands::Call& call);
// {steamId: text} -> null; "invalid_steam_id", "steam_not_installed",
// "open_steam_game_error" (recorded under "commands").
commands::Outcome open_steam_friend_game(commands::Call& call);
// {uid: text, action: "play" | "details"} -> null; "battlenet_bad_uid",
// "battlenet_not_installed", "battlenet_open_error" (all recorded under "battlenet").
commands::Outcome open_battlenet_game(commands::Call& call);
// {appId: u32} -> null; "open_steam_store_page_error" (recorded under "commands").
commands::Outcome open_steam_store_page(commands::Call& call);
// {url: text} -> null; "open_external_bad_url" unless the url begins with
// "https://"; "open_external_error" (recorded under "commands").
commands::Outcome open_external(commands::Call& call);

inline constexpr commands::Command COMMANDS[] = {
    {"open_steam_friend_game", commands::Run::Sync, &open_steam_friend_game},
    {"open_steam_game", commands::Run::Sync, &open_steam_game},
    {"open_battlenet_game", commands::Run::Sync, &open_battlenet_game},
    {"open_steam_store_page", commands::Run::Sync, &open_steam_store_page},
    {"open_external", commands::Run::Sync, &open_external},
};

}  // namespace qm::launch
