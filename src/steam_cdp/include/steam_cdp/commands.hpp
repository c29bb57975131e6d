#pragma once
// Page commands of the module steam_cdp: direct Steam updates.
#include "commands/command.hpp"

namespace qm::steam_cdp {

// {appIds: [u32]} -> null; "steam_direct_off", "steam_not_connected",
// "steam_store_missing", "steam_script_error".
commands::Outcome steam_update_start(commands::Call& call);
// {appId: u32} -> null; the same four codes.
commands::Outcome steam_update_pause(commands::Call& call);
// {} -> {"overview", "items"}; the same four codes.
commands::Outcome steam_downloads_get(commands::Call& call);
// {} -> {"enabled", "marker", "connected", "steamRunning"}; never rejects.
commands::Outcome steam_direct_status(commands::Call& call);
// {} -> null; "steam_not_installed", "steam_io_error".
commands::Outcome steam_restart(commands::Call& call);
// {} -> the running app id or null; never rejects.
commands::Outcome steam_running_app_get(commands::Call& call);

inline constexpr commands::Command COMMANDS[] = {
    {"steam_update_start", commands::Run::Async, &steam_update_start, "steam_cdp"},
    {"steam_update_pause", commands::Run::Async, &steam_update_pause, "steam_cdp"},
    {"steam_downloads_get", commands::Run::Async, &steam_downloads_get, "steam_cdp"},
    {"steam_direct_status", commands::Run::Async, &steam_direct_status, "steam_cdp"},
    {"steam_restart", commands::Run::Async, &steam_restart, "steam_cdp"},
    {"steam_running_app_get", commands::Run::Async, &steam_running_app_get, "steam_cdp"},
};

}  // namespace qm::steam_cdp
