#pragma once
// Start at login as an XDG autostart entry: the desktop file
// "$XDG_CONFIG_HOME/autostart/dev.hestmoor.quillmarsh.desktop" (XDG_CONFIG_HOME
// defaults to ~/.config). The window shell's start-at-login facility calls these.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace qm::platform::autostart {

inline constexpr std::string_view ENTRY_FILE = "dev.hestmoor.quillmarsh.desktop";
// The argument the login entry starts the program with.
inline constexpr std::string_view BACKGROUND_ARG = "--background";

// Where the entry lives; fails only when no home folder can be found.
std::expected<std::filesystem::path, std::string> entry_path();

// One argument as the Exec key wants it: quoted (with `"`, `` ` ``, `$` and
// `\` escaped) when it holds a reserved character or is empty, `%` doubled.
std::string quote_exec_arg(std::string_view arg);
// The Exec value for the program and its arguments, with the string escapes
// of desktop files applied (`\\`, `\n`, `\t`, `\r`).
std::string exec_value(std::span<const std::string> argv);
// The whole desktop entry text.
std::string entry_text(std::span<const std::string> argv);

// True when the entry exists and is not switched off (Hidden=true or
// X-GNOME-Autostart-enabled=false).
std::expected<bool, std::string> is_enabled();
// Writes the entry (atomically, creating the folder) for `program` with `args`.
std::expected<void, std::string> enable(const std::filesystem::path& program, std::span<const std::string> args);
// Writes the entry for this executable with "--background".
std::expected<void, std::string> enable();
// Removes the entry; a missing entry counts as removed.
std::expected<void, std::string> disable();

// The running executable's path (/proc/self/exe).
std::expected<std::filesystem::path, std::string> current_executable();

}  // namespace qm::platform::autostart
