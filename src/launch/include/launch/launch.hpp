#pragma once
// Opening and launching: hand a Steam game, a friend's game session, a store
// page, a Battle.net game or a web link to the program outside that handles
// it. The commands never wait for that program; they succeed when the
// hand-over was accepted (the system's handler took the link, or the process
// started).
//
// Inside a gamescope session (Steam's Game Mode) web links are rerouted
// through the Steam client, and a successful "play" can close the
// application 5 s later so that the game gets the whole machine.
//
// The page commands that use these are in commands.hpp.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/handle.hpp"

namespace qm::commands {

// The `action` argument of open_steam_game.
enum class SteamGameAction { Details, Play, Install, Downloads, News, Controller, Uninstall };
// The `action` argument of open_battlenet_game.
enum class BattlenetGameAction { Play, Details };

// Variant names as the page writes them ("details", "play", ...).
std::optional<SteamGameAction> parse_steam_game_action(std::string_view name);
std::optional<BattlenetGameAction> parse_battlenet_game_action(std::string_view name);

// The Steam client link of an action: "steam://nav/games/details/{id}",
// "steam://rungameid/{id}" (play while the client runs), "steam://install/{id}",
// "steam://open/downloads", "steam://openurl/{store}/news/app/{id}",
// "steam://controllerconfig/{id}", "steam://uninstall/{id}".
std::string steam_action_target(SteamGameAction action, std::uint32_t app_id);

// The store's web page of an app: "{store origin}/app/{id}".
std::string steam_store_web_page(std::uint32_t app_id);

// Exactly 17 ASCII digits (the decimal SteamID64 form).
bool is_steam_id64(std::string_view text);

// XDG_CURRENT_DESKTOP is "gamescope" in any ASCII letter case.
bool in_gamescope_session();

// What open_url hands to the system: inside a gamescope session a link that
// begins with "https://" or "http://" becomes "steam://openurl_external/"
// followed by the link; anything else is handed over unchanged.
std::string open_url_target(std::string_view link);

// Hands `link` (after the gamescope reroute) to the shell's default handler.
// True when the handler accepted it; the system's error is not kept.
bool open_url(AppHandle& app, std::string_view link);

// The Steam client's launcher in the installation folder ("steam.sh").
std::filesystem::path steam_executable(const std::filesystem::path& steam_dir);

// The Unix path of a Windows path inside a Wine prefix: "C:\a\b" (or with
// "/") is "<prefix>/drive_c/a/b", another drive letter X goes through
// "<prefix>/dosdevices/x:". None for anything that is not an absolute path
// with a drive letter.
std::optional<std::filesystem::path> wine_unix_path(const std::filesystem::path& prefix, std::string_view windows_path);

// How long after a play in Game Mode the application closes itself.
inline constexpr std::chrono::seconds QUIT_ON_PLAY_DELAY{5};

// The variant names of the `action` arguments, as the page writes them.
inline constexpr std::array<std::pair<std::string_view, SteamGameAction>, 7> STEAM_GAME_ACTIONS = {{
    {"details", SteamGameAction::Details},
    {"play", SteamGameAction::Play},
    {"install", SteamGameAction::Install},
    {"downloads", SteamGameAction::Downloads},
    {"news", SteamGameAction::News},
    {"controller", SteamGameAction::Controller},
    {"uninstall", SteamGameAction::Uninstall},
}};
inline constexpr std::array<std::pair<std::string_view, BattlenetGameAction>, 2> BATTLENET_GAME_ACTIONS = {{
    {"play", BattlenetGameAction::Play},
    {"details", BattlenetGameAction::Details},
}};

// Starts the Steam client with the game: "steam.sh -silent -applaunch {id}"
// (for a play while the client is not running). False when Steam is not
// installed or the process did not start.
bool start_steam_for_play(std::uint32_t app_id);

// The Battle.net launcher's executable: its own install record in the
// agent's product database, inside the Wine prefix. None when it is not
// installed there.
std::optional<std::filesystem::path> battlenet_launcher_exe();

// Starts "wine <exe> --game=<uid>" with the prefix the agent data was read
// from. False when the process did not start.
bool start_battlenet_details(const std::filesystem::path& exe, std::string_view uid);

// The setting "game_mode_quit_on_play", default on; a database that is not
// managed or cannot be read counts as on.
bool quit_on_play_enabled(const AppHandle& app);

// Starts the application's quit-on-play task: it sleeps QUIT_ON_PLAY_DELAY,
// then asks the shell to end the application with exit code 0. The
// application's exit (or the handle's end) stops it before it asks.
void close_after_delay(AppHandle& app);

}  // namespace qm::commands
