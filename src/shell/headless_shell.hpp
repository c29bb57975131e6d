#pragma once
// A shell without a window: the back end run from the command line, in the
// test bridge and in unit tests. It keeps what a window-less run can keep:
//
// - the data folder and the arguments it was given;
// - events handed to an event sink (dropped while there is none);
// - a remembered main window, created hidden: window calls are recorded as
//   "show:main", "hide:main", "unminimize:main", "focus:main",
//   "fullscreen:1:main" / "fullscreen:0:main", change the remembered state,
//   and fail for any other label; with a window failure set every window call
//   is still recorded but fails with that text;
// - a remembered tray icon and its tooltip;
// - the exit code asked for, handed on to an exit handler when one is set,
//   and the number of restarts asked for;
// - start at login through the platform layer's XDG autostart entry;
// - opened URLs and paths remembered ("reveal:<path>" for a reveal), nothing
//   opened on the desktop;
// - no file dialog and no self-updater: both answer with the texts given.
//
// Subclasses change single facilities (the command-line run opens on the
// desktop, the test fake scripts results). Every member is thread-safe.
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace qm::shell {

class HeadlessShell : public Shell {
 public:
  using EventSink = std::function<void(std::string_view event, const Json& payload)>;
  using ExitHandler = std::function<void(int code)>;

  // `no_dialog` and `no_updater` are what the file dialog and the
  // self-updater, which a window-less run does not have, answer.
  HeadlessShell(std::filesystem::path data_dir, std::vector<std::string> args,
                ShellError no_dialog = "no file dialog", ShellError no_updater = "no self-updater");

  void set_event_sink(EventSink sink);
  void set_exit_handler(ExitHandler handler);

  void emit(std::string_view event, const Json& payload) override;
  std::expected<std::filesystem::path, ShellError> app_data_dir() override { return data_dir_; }
  std::expected<void, ShellError> show_window(std::string_view label) override;
  std::expected<void, ShellError> hide_window(std::string_view label) override;
  std::expected<void, ShellError> unminimize_window(std::string_view label) override;
  std::expected<void, ShellError> focus_window(std::string_view label) override;
  bool window_exists(std::string_view label) override { return label == MAIN_WINDOW; }
  std::expected<void, ShellError> set_fullscreen(std::string_view label, bool fullscreen) override;
  std::expected<bool, ShellError> is_fullscreen(std::string_view label) override;
  std::expected<bool, ShellError> is_visible(std::string_view label) override;
  std::expected<bool, ShellError> is_minimized(std::string_view label) override;
  std::expected<bool, ShellError> is_focused(std::string_view label) override;
  void exit(int code) override;
  void restart() override;
  std::expected<void, ShellError> create_tray(TraySpec spec) override;
  std::expected<void, ShellError> set_tray_tooltip(std::string_view tray_id, std::optional<std::string> text) override;
  std::expected<bool, ShellError> autostart_is_enabled() override;
  std::expected<void, ShellError> autostart_enable() override;
  std::expected<void, ShellError> autostart_disable() override;
  std::expected<void, ShellError> open_url(std::string_view url) override;
  std::expected<void, ShellError> open_path(const std::filesystem::path& path) override;
  std::expected<void, ShellError> reveal_path(const std::filesystem::path& path) override;
  void open_file_dialog(OpenDialogOptions options, std::function<void(DialogResult)> done) override;
  void updater_check(std::function<void(UpdateCheckResult)> done) override;
  void updater_download_and_install(std::function<void(UpdateInstallResult)> done) override;
  std::vector<std::string> args() override;

  // What the back end did to the window and the desktop.
  std::vector<std::string> window_calls() const;
  std::vector<std::string> opened() const;
  std::optional<std::string> tray_tooltip() const;
  bool has_tray() const;
  // The remembered tray, its tooltip updated by every later text.
  std::optional<TraySpec> tray() const;
  // The code the last exit asked for, if any.
  std::optional<int> exit_code() const;
  int restarts() const;

 protected:
  // Records a window call ("show", "fullscreen:1", ...) on `label` and applies it.
  std::expected<void, ShellError> window_call(std::string what, std::string_view label);
  // Records a call that changes nothing ("restart").
  void record_window_call(std::string what);

  void set_args(std::vector<std::string> args);
  // Every window call (and window query) fails with `failure` while set.
  void set_window_failure(std::optional<ShellError> failure);
  // Creating the tray fails with `failure` while set; so does setting its
  // tooltip when `for_tooltip` is true.
  void set_tray_failure(std::optional<ShellError> failure, bool for_tooltip);
  // Opening a URL or path is recorded, then fails with `failure` while set.
  void set_open_failure(std::optional<ShellError> failure);
  void set_visible(bool visible);
  void set_minimized(bool minimized);

 private:
  std::expected<bool, ShellError> window_flag(std::string_view label, const bool& flag) const;

  mutable std::mutex m_;
  const std::filesystem::path data_dir_;
  const ShellError no_dialog_;
  const ShellError no_updater_;
  std::vector<std::string> args_;
  EventSink sink_;
  ExitHandler exit_handler_;
  std::vector<std::string> window_calls_;
  std::optional<ShellError> window_failure_;
  bool visible_ = false;  // the main window is created hidden
  bool minimized_ = false;
  bool focused_ = false;
  bool fullscreen_ = false;
  std::optional<TraySpec> tray_;
  std::optional<std::string> tooltip_;
  std::optional<ShellError> tray_failure_;
  bool tray_failure_for_tooltip_ = false;
  std::vector<std::string> opened_;
  std::optional<ShellError> open_failure_;
  std::optional<int> exit_code_;
  int restarts_ = 0;
};

}  // namespace qm::shell
