#pragma once
// The window shell as the rest of the program sees it: the main window, events
// to the page, the tray, exit and restart, the application data folder, start
// at login, the system opener, the file dialog and the self-updater. One real
// implementation (GTK + WebKitGTK, linked only into the executable) and one
// recording fake for tests implement it.
//
// Calls come from the main thread (window, tray and page handlers) and from
// tasks on the runtime; implementations hand work that needs the GUI over to
// the main loop. Callbacks are called on the main thread.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qm::shell {

// A failure of a shell facility, as text (shown to nobody but logs and tests).
using ShellError = std::string;

// The label of the application's one window.
inline constexpr std::string_view MAIN_WINDOW = "main";

struct TrayMenuItem {
  std::string id;    // reported to the menu handler
  std::string text;  // shown
  bool enabled = true;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TraySpec {
  std::string id;  // later calls find the icon by it
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = false;
  bool with_icon = true;  // the application's window icon as the picture, when there is one
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "png", "jpg"
};

struct OpenDialogOptions {
  std::string title;
  std::vector<DialogFilter> filters;
};

// The file chosen in the open dialog; none when cancelled.
using DialogResult = std::expected<std::optional<std::filesystem::path>, ShellError>;

// An update that the feed offers.
struct UpdateInfo {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;  // the release notes
  Json raw_json;                    // the feed document as received
};

using UpdateCheckResult = std::expected<std::optional<UpdateInfo>, ShellError>;
using UpdateInstallResult = std::expected<void, ShellError>;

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
  virtual std::expected<void, ShellError> set_fullscreen(std::string_view label, bool fullscreen) = 0;
  virtual std::expected<bool, ShellError> is_fullscreen(std::string_view label) = 0;
  virtual std::expected<bool, ShellError> is_visible(std::string_view label) = 0;
  virtual std::expected<bool, ShellError> is_minimized(std::string_view label) = 0;
  virtual std::expected<bool, ShellError> is_focused(std::string_view label) = 0;

  // Ends the event loop; the process then exits with `code`.
  virtual void exit(int code) = 0;
  // Ends the event loop and starts the program again with the same arguments.
  virtual void restart() = 0;

  // The tray icon: created once; its tooltip changed later by identifier.
  virtual std::expected<void, ShellError> create_tray(TraySpec spec) = 0;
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

  // The file-open dialog over the main window; `done` gets the chosen file.
  virtual void open_file_dialog(OpenDialogOptions options, std::function<void(DialogResult)> done) = 0;

  // The self-updater: asks the configured feed for a newer release, and
  // downloads, verifies and installs the offered one.
  virtual void updater_check(std::function<void(UpdateCheckResult)> done) = 0;
  virtual void updater_download_and_install(std::function<void(UpdateInstallResult)> done) = 0;

  // The process's command-line arguments, the program path first.
  virtual std::vector<std::string> args() = 0;
};

}  // namespace qm::shell
