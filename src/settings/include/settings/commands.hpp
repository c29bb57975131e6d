#pragma once
// The page's access to the settings, the custom background, start at login
// and the folder of the error log.
#include <expected>
#include <filesystem>
#include <string>

#include "app/handle.hpp"
#include "commands/command.hpp"

namespace qm::commands {

// The application data folder from the shell's path resolver. On failure
// records "app_data_dir_error" under "app" and fails with
// "app_data_dir_error: " followed by the resolver's message.
std::expected<std::filesystem::path, std::string> app_data_dir(AppHandle& app);

// Turns start at login on (always asks the shell to enable) or off (only when
// the shell says it is on). Enable and disable failures are recorded as
// "launch_at_login_error" under "tray"; nothing is returned. Setup calls it
// with the stored `launch_at_login`.
void apply_launch_at_login(AppHandle& app, bool wanted);

namespace settings_commands {

Outcome settings_get(Call& call);
Outcome settings_set(Call& call);
Outcome theme_background_set_custom(Call& call);
Outcome theme_background_clear(Call& call);
Outcome theme_background_path(Call& call);
Outcome error_log_reveal(Call& call);

inline constexpr Command COMMANDS[] = {
    {"settings_get", Run::Sync, &settings_get},
    {"settings_set", Run::Sync, &settings_set},
    {"theme_background_set_custom", Run::Sync, &theme_background_set_custom},
    {"theme_background_clear", Run::Sync, &theme_background_clear},
    {"theme_background_path", Run::Sync, &theme_background_path},
    {"error_log_reveal", Run::Sync, &error_log_reveal},
};

}  // namespace settings_commands
}  // namespace qm::commands
