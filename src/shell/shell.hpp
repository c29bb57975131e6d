#pragma once
// The window shell as the rest of the program sees it: the main window, events
// to the page, the tray, exit, the application data folder, start at login and
// the system opener. One real implementation (GTK + WebKitGTK) and one
// recording fake for tests implement it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qm::shell {

// A failure of a shell facility, as text (shown to nobody but logs and tests).
using ShellError = std::string;

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends an event with a JSON payload to every page listening for it.
  virtual void emit(std::string_view event, const Json& payload) = 0;

  // The per-user application data folder of the application identifier.
  virtual std::expected<std::filesystem::path, ShellError> app_data_dir() = 0;

  // Windows by label ("main" is the main window).
  virtual std::expected<void, ShellError> show_window(std::string_view label) = 0;
  virtual std::expected<void, ShellError> hide_window(std::string_view label) = 0;
  virtual std::expected<void, ShellError> unminimize_window(std::string_view label) = 0;
  virtual std::expected<void, ShellError> focus_window(std::string_view label) = 0;
  virtual bool window_exists(std::string_view label) = 0;

  // Ends the event loop; the process then exits with `code`.
  virtual void exit(int code) = 0;

  // The tray icon's tooltip (by tray identifier); none restores nothing special.
  virtual std::expected<void, ShellError> set_tray_tooltip(std::string_view tray_id,
                                                           std::optional<std::string> text) = 0;

  // Start at login.
  virtual std::expected<bool, ShellError> autostart_is_enabled() = 0;
  virtual std::expected<void, ShellError> autostart_enable() = 0;
  virtual std::expected<void, ShellError> autostart_disable() = 0;

  // The system's default handler for a URL, or for a file or folder.
  virtual std::expected<void, ShellError> open_url(std::string_view url) = 0;
  virtual std::expected<void, ShellError> open_path(const std::filesystem::path& path) = 0;
  // Shows a file or folder selected in the file manager.
  virtual std::expected<void, ShellError> reveal_path(const std::filesystem::path& path) = 0;

  // The process's command-line arguments, the program path first.
  virtual std::vector<std::string> args() = 0;
};

}  // namespace qm::shell
