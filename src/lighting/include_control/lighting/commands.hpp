#pragma once
// The page's lighting commands. Each asks the feature gate first (all but
// `lighting_status`) and answers a closed gate as its own way says: an error
// "feature_off", a neutral answer (null, an empty array) or a silent no-op.
// None touches a device: they read or write the stored lighting and post a
// message to the lighting manager, which does the rest. Arguments that do
// not read are refused before the gate is asked.
#include "commands/command.hpp"

namespace qm::lighting::commands {

using qm::commands::Call;
using qm::commands::Outcome;
using qm::commands::Run;

// -> the manager's state {"active","app_id","theme","color","sources","problems"}; not gated
Outcome lighting_status(Call& call);
// {appId} -> the game's custom theme or null (gate closed: null)
Outcome lighting_theme_get(Call& call);
// {appId, theme: Theme | null} -> null; "feature_off", "invalid_theme", "db_error"
Outcome lighting_theme_set(Call& call);
// {theme} -> null; shown for 10 s; "feature_off", "invalid_theme"
Outcome lighting_preview(Call& call);
// {appId: u32 | null} -> null (gate closed: nothing posted)
Outcome lighting_select(Call& call);
// {view: CalibrationView | null} -> null (gate closed: nothing posted)
Outcome lighting_calibrate(Call& call);
// -> [Correction] (gate closed: [])
Outcome lighting_calibration_get(Call& call);
// {corrections: [Correction]} -> null; "feature_off", "invalid_calibration", "db_error"
Outcome lighting_calibration_set(Call& call);
// {appId} -> ["#rrggbb", ...] (one to three) or null; never rejects
Outcome lighting_auto_palette(Call& call);
// -> ["#rrggbb", ...] (zero to three); never rejects
Outcome lighting_wallpaper_colors(Call& call);
// {key: text | null} -> null: a blank or absent key deletes the stored Govee
// key, another is checked against the Govee cloud, then stored;
// "feature_off", "govee_key_invalid", "govee_cloud_unreachable", "key_store"
Outcome lighting_govee_key_set(Call& call);
// -> {"supported","sources","govee_groups","govee_lan","govee_key"}: the five
// lighting sources probed (gate closed: nothing probed, "supported" false);
// never rejects. The probes are a managed discovery::ProbeSet when there is
// one (tests give fakes), else the system's.
Outcome lighting_discover(Call& call);

inline constexpr qm::commands::Command COMMANDS[] = {
    {"lighting_status", Run::Sync, &lighting_status, "lighting"},
    {"lighting_theme_get", Run::Sync, &lighting_theme_get, "lighting"},
    {"lighting_theme_set", Run::Sync, &lighting_theme_set, "lighting"},
    {"lighting_preview", Run::Sync, &lighting_preview, "lighting"},
    {"lighting_select", Run::Sync, &lighting_select, "lighting"},
    {"lighting_calibrate", Run::Sync, &lighting_calibrate, "lighting"},
    {"lighting_calibration_get", Run::Sync, &lighting_calibration_get, "lighting"},
    {"lighting_calibration_set", Run::Sync, &lighting_calibration_set, "lighting"},
    {"lighting_auto_palette", Run::Async, &lighting_auto_palette, "lighting"},
    {"lighting_wallpaper_colors", Run::Async, &lighting_wallpaper_colors, "lighting"},
    {"lighting_govee_key_set", Run::Async, &lighting_govee_key_set, "lighting"},
    {"lighting_discover", Run::Async, &lighting_discover, "lighting"},
};

}  // namespace qm::lighting::commands
