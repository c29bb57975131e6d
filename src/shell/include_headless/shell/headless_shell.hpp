#pragma once
// The shell without a window, for the command-line run and the test bridge:
// small facilities that keep what a window-less run can keep, and one bundle
// of them (`HeadlessShell`).
//
// - events handed to an event sink (dropped while there is none);
// - a remembered main window, created hidden, or none at all (every window
//   call then fails with the text given);
// - a remembered tray icon and its tooltip, or none;
// - start at login through the platform layer's XDG autostart entry;
// - the desktop's opener (or another opener the owner gives);
// - no file dialog and no self-updater: both answer with the text given;
// - the data folder and the arguments it was given, the exit code handed on
//   to an exit handler;
// - the desktop's wallpaper setting, the X display's primary monitor and
//   the media players on the session bus, as the window's run reads them.
//
// Every member is thread-safe.
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace qm::shell {

class SinkEvents final : public Events {
 public:
  using Sink = std::function<void(std::string_view event, const Json& payload)>;
  void set_sink(Sink sink);
  void emit(std::string_view event, const Json& payload) override;

 private:
  std::mutex m_;
  Sink sink_;
};

class HeadlessWindows final : public Windows {
 public:
  // With `absent`, there is no window: every call fails with that text.
  explicit HeadlessWindows(std::optional<ShellError> absent = std::nullopt) : absent_(std::move(absent)) {}
  std::expected<void, ShellError> show_window(std::string_view label) override;
  std::expected<void, ShellError> hide_window(std::string_view label) override;
  std::expected<void, ShellError> unminimize_window(std::string_view label) override;
  std::expected<void, ShellError> focus_window(std::string_view label) override;
  bool window_exists(std::string_view label) override { return !absent_ && label == MAIN_WINDOW; }
  std::expected<void, ShellError> set_fullscreen(std::string_view label, bool fullscreen) override;
  std::expected<void, ShellError> set_always_on_top(std::string_view label, bool on_top) override;
  std::expected<bool, ShellError> is_fullscreen(std::string_view label) override;
  std::expected<bool, ShellError> is_visible(std::string_view label) override;
  std::expected<bool, ShellError> is_minimized(std::string_view label) override;
  std::expected<bool, ShellError> is_focused(std::string_view label) override;
  // Nothing is painted without a window: at once.
  void after_first_paint(std::function<void()> job) override { job(); }

 private:
  std::expected<void, ShellError> change(std::string_view label, bool& flag, bool value);
  std::expected<bool, ShellError> read(std::string_view label, const bool& flag);
  const std::optional<ShellError> absent_;
  std::mutex m_;
  bool visible_ = false;  // the main window is created hidden
  bool minimized_ = false;
  bool focused_ = false;
  bool fullscreen_ = false;
  bool on_top_ = false;
};

class HeadlessTray final : public Tray {
 public:
  // With `absent`, there is no tray: every call fails with that text.
  explicit HeadlessTray(std::optional<ShellError> absent = std::nullopt) : absent_(std::move(absent)) {}
  std::expected<void, ShellError> create_tray(TraySpec spec) override;
  std::expected<void, ShellError> set_tray_tooltip(std::string_view tray_id, std::optional<std::string> text) override;

 private:
  const std::optional<ShellError> absent_;
  std::mutex m_;
  std::optional<TraySpec> tray_;
};

// The desktop's default handlers through GIO and the file manager.
class DesktopOpener final : public Opener {
 public:
  std::expected<void, ShellError> open_url(std::string_view url) override;
  std::expected<void, ShellError> open_path(const std::filesystem::path& path) override;
  std::expected<void, ShellError> reveal_path(const std::filesystem::path& path) override;
};

// A dialog and an updater that a run does not have: each answers `text`.
class NoDialog final : public Dialog {
 public:
  explicit NoDialog(ShellError text) : text_(std::move(text)) {}
  void open_file_dialog(OpenDialogOptions options, std::function<void(DialogResult)> done) override;

 private:
  const ShellError text_;
};

class NoUpdater final : public Updater {
 public:
  explicit NoUpdater(ShellError text) : text_(std::move(text)) {}
  void updater_check(std::function<void(UpdateCheckResult)> done) override;
  void updater_download_and_install(std::function<void(UpdateInstallResult)> done) override;

 private:
  const ShellError text_;
};

class HeadlessProcess final : public Process {
 public:
  using ExitHandler = std::function<void(int code)>;
  HeadlessProcess(std::filesystem::path data_dir, std::vector<std::string> args)
      : data_dir_(std::move(data_dir)), args_(std::move(args)) {}
  void set_exit_handler(ExitHandler handler);
  std::expected<std::filesystem::path, ShellError> app_data_dir() override { return data_dir_; }
  std::vector<std::string> args() override { return args_; }
  // Hands the code to the exit handler (nothing without one).
  void exit(int code) override;
  // A window-less run has no loop to restart: nothing happens.
  void restart() override {}

 private:
  const std::filesystem::path data_dir_;
  const std::vector<std::string> args_;
  std::mutex m_;
  ExitHandler exit_handler_;
};

// The facilities of one window-less run.
class HeadlessShell {
 public:
  struct Options {
    // A remembered main window and tray (the test bridge); without them
    // their calls fail with `missing`.
    bool window = false;
    ShellError missing = "no window";
    ShellError no_dialog = "no file dialog";
    ShellError no_updater = "no self-updater";
    // The opener; none: the desktop's.
    Opener* opener = nullptr;
  };
  HeadlessShell(std::filesystem::path data_dir, std::vector<std::string> args, Options options);
  HeadlessShell(const HeadlessShell&) = delete;
  HeadlessShell& operator=(const HeadlessShell&) = delete;

  Facilities facilities();
  operator Facilities() { return facilities(); }

  SinkEvents events;
  HeadlessWindows windows;
  HeadlessTray tray;
  DesktopOpener desktop;
  XdgAutostart autostart;
  NoDialog dialog;
  NoUpdater updater;
  HeadlessProcess process;
  platform::LinuxDesktopWallpaper wallpaper;
  platform::X11ScreenCapture capture;
  platform::MprisMediaSessions media;

 private:
  Opener* opener_;
};

}  // namespace qm::shell
