#pragma once
// The program's own small synchronous commands: its name and version, the
// session, sign-out, the tray text and the direct-update switch.
#include <optional>
#include <string>
#include <string_view>

#include "commands/command.hpp"
#include "core/json.hpp"

namespace qm::commands {

// The tray icon the tooltip belongs to.
inline constexpr std::string_view TRAY_ID = "main";

// {"os": the running system ("linux" here), "game_mode": in a gamescope
// session, "big_picture": game mode, or SteamTenfoot is exactly "1"}.
Json session_json();

// The tray tooltip: "Quillmarsh: playing {name}" with the name trimmed of
// Unicode white space at both ends, or "Quillmarsh" alone when there is no
// name or nothing is left after trimming.
std::string tray_playing_text(const std::optional<std::string>& name);

// `s` without Unicode White_Space at both ends (a view into `s`).
std::string_view trim_unicode_space(std::string_view s);

// ---- commands (synchronous) ----

// Any arguments -> {"version", "name"} of this program; never fails.
Outcome ping(Call& call);
// No arguments -> the session reply; never fails.
Outcome session_get(Call& call);
// {forgetApiKey: bool} -> null; deletes the signed-in user, then forgets the
// Steam Web API key when asked; "db_error", "key_store_error" (recorded under "auth").
Outcome auth_sign_out(Call& call);
// {name: optional text} -> null; sets the tray tooltip; never fails.
Outcome tray_playing_set(Call& call);
// {enabled: bool} -> null; the debugging marker, then the setting
// "steam_direct_updates"; "steam_not_installed", "steam_io_error", "db_error".
Outcome steam_direct_set(Call& call);

namespace session {

inline constexpr Command COMMANDS[] = {
    {"ping", Run::Sync, &ping},
    {"auth_sign_out", Run::Sync, &auth_sign_out},
    {"session_get", Run::Sync, &session_get},
    {"tray_playing_set", Run::Sync, &tray_playing_set},
    {"steam_direct_set", Run::Sync, &steam_direct_set},
};

}  // namespace session

}  // namespace qm::commands
