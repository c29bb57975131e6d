#pragma once
// Test doubles of the shell's facilities, one per facility, and `FakeShell`,
// one of each bundled for a test's application handle (`AppHandle app{shell}`)
// with the inspection and scripting of all of them in one place.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.hpp"
#include "support/fake_capture.hpp"
#include "support/fake_media.hpp"
#include "support/fake_wallpaper.hpp"
#include "support/recording_notifier.hpp"

namespace qm::test {

using shell::ShellError;

// Events kept in memory, with an optional sink they are also handed to.
class FakeEvents final : public shell::Events {
 public:
  struct Event {
    std::string name;
    Json payload;
  };
  void emit(std::string_view event, const Json& payload) override;
  std::vector<Event> events() const;

 private:
  mutable std::mutex m_;
  std::vector<Event> events_;
};

// A main window (created hidden) whose every request is recorded: "show:main",
// "hide:main", "unminimize:main", "focus:main", "fullscreen:1:main" /
// "fullscreen:0:main", "on_top:1:main" / "on_top:0:main"; the queries are
// recorded apart ("visible:main", "minimized:main", "focused:main",
// "fullscreen:main"). Calls on other labels, any call while failing, and a
// request named in `fail_request` ("fullscreen:1", ...) are recorded and fail.
class FakeWindows final : public shell::Windows {
 public:
  std::expected<void, ShellError> show_window(std::string_view label) override { return call("show", label); }
  std::expected<void, ShellError> hide_window(std::string_view label) override { return call("hide", label); }
  std::expected<void, ShellError> unminimize_window(std::string_view label) override { return call("unminimize", label); }
  std::expected<void, ShellError> focus_window(std::string_view label) override { return call("focus", label); }
  bool window_exists(std::string_view label) override { return label == shell::MAIN_WINDOW; }
  std::expected<void, ShellError> set_fullscreen(std::string_view label, bool on) override {
    return call(on ? "fullscreen:1" : "fullscreen:0", label);
  }
  std::expected<void, ShellError> set_always_on_top(std::string_view label, bool on) override {
    return call(on ? "on_top:1" : "on_top:0", label);
  }
  std::expected<bool, ShellError> is_fullscreen(std::string_view label) override {
    return flag("fullscreen", label, fullscreen_);
  }
  std::expected<bool, ShellError> is_visible(std::string_view label) override { return flag("visible", label, visible_); }
  std::expected<bool, ShellError> is_minimized(std::string_view label) override {
    return flag("minimized", label, minimized_);
  }
  std::expected<bool, ShellError> is_focused(std::string_view label) override { return flag("focused", label, focused_); }
  // At once, unless the test holds the first paint back.
  void after_first_paint(std::function<void()> job) override;

  std::vector<std::string> calls() const;
  std::vector<std::string> queries() const;
  void set_failing(bool f);
  void fail_request(std::string what);
  void set_visible(bool v);
  void set_minimized(bool m);
  void set_focused(bool f);
  // Holds the jobs waiting for the first paint until `paint` runs them.
  void hold_first_paint();
  void paint();

 private:
  bool painted_ = true;
  std::vector<std::function<void()>> waiting_;
  std::expected<void, ShellError> call(std::string what, std::string_view label);
  std::expected<bool, ShellError> flag(std::string_view what, std::string_view label, const bool& f);
  mutable std::mutex m_;
  std::vector<std::string> calls_;
  std::vector<std::string> queries_;
  std::vector<std::string> failing_requests_;
  bool failing_ = false;
  bool visible_ = false, minimized_ = false, focused_ = false, fullscreen_ = false, on_top_ = false;
};

// One remembered tray; every tooltip call is recorded and succeeds.
class FakeTray final : public shell::Tray {
 public:
  std::expected<void, ShellError> create_tray(shell::TraySpec spec) override;
  std::expected<void, ShellError> set_tray_tooltip(std::string_view tray_id, std::optional<std::string> text) override;
  std::optional<shell::TraySpec> tray() const;
  std::vector<std::pair<std::string, std::optional<std::string>>> tooltips() const;
  void set_failing(bool f);
  // Fires the handlers as the desktop would.
  void click_menu(std::string_view item_id);
  void icon_event(const shell::TrayIconEvent& e);

 private:
  mutable std::mutex m_;
  std::optional<shell::TraySpec> tray_;
  std::vector<std::pair<std::string, std::optional<std::string>>> tooltips_;
  bool failing_ = false;
};

// Remembers what it was asked to open (a reveal as "reveal:<path>" among
// `opened`, and its path in `revealed`); fails while failing.
class FakeOpener final : public shell::Opener {
 public:
  std::expected<void, ShellError> open_url(std::string_view url) override;
  std::expected<void, ShellError> open_path(const std::filesystem::path& path) override;
  std::expected<void, ShellError> reveal_path(const std::filesystem::path& path) override;
  std::vector<std::string> opened() const;
  std::vector<std::filesystem::path> revealed() const;
  void set_failing(bool f);

 private:
  mutable std::mutex m_;
  std::vector<std::string> opened_;
  std::vector<std::filesystem::path> revealed_;
  bool failing_ = false;
};

// Answers every dialog with the scripted result (cancelled at first).
class FakeDialog final : public shell::Dialog {
 public:
  void open_file_dialog(shell::OpenDialogOptions options, std::function<void(shell::DialogResult)> done) override;
  std::vector<shell::OpenDialogOptions> dialogs() const;
  void set_result(shell::DialogResult r);

 private:
  mutable std::mutex m_;
  std::vector<shell::OpenDialogOptions> dialogs_;
  shell::DialogResult result_{std::nullopt};
};

// Start at login as a flag in memory, with call counts.
class FakeAutostart final : public shell::Autostart {
 public:
  std::expected<bool, ShellError> autostart_is_enabled() override;
  std::expected<void, ShellError> autostart_enable() override;
  std::expected<void, ShellError> autostart_disable() override;
  void set_error(std::optional<ShellError> e);
  int is_enabled_calls = 0, enable_calls = 0, disable_calls = 0;

 private:
  std::mutex m_;
  bool on_ = false;
  std::optional<ShellError> error_;
};

class FakeUpdater final : public shell::Updater {
 public:
  void updater_check(std::function<void(shell::UpdateCheckResult)> done) override;
  void updater_download_and_install(std::function<void(shell::UpdateInstallResult)> done) override;
  void set_check(shell::UpdateCheckResult r);
  void set_install(shell::UpdateInstallResult r);
  int installs() const;

 private:
  mutable std::mutex m_;
  shell::UpdateCheckResult check_{std::nullopt};
  shell::UpdateInstallResult install_{};
  int installs_ = 0;
};

// A data folder (none when empty), arguments, and the exit code and
// restarts asked for.
class FakeProcess final : public shell::Process {
 public:
  explicit FakeProcess(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
  std::expected<std::filesystem::path, ShellError> app_data_dir() override;
  std::vector<std::string> args() override;
  void exit(int code) override;
  void restart() override;
  void set_args(std::vector<std::string> args);
  std::optional<int> exit_code() const;
  int restarts() const;

 private:
  const std::filesystem::path data_dir_;
  mutable std::mutex m_;
  std::vector<std::string> args_{"quillmarsh"};
  std::optional<int> exit_code_;
  int restarts_ = 0;
};

struct FakeShell {
  using Event = FakeEvents::Event;

  explicit FakeShell(std::filesystem::path data_dir = {}) : process(std::move(data_dir)) {}
  FakeShell(const FakeShell&) = delete;
  FakeShell& operator=(const FakeShell&) = delete;

  shell::Facilities facilities() {
    return {&events_, &windows, &tray_, &opener, &dialog, &autostart, &updater, &process, &notifier, &wallpaper, &capture, &media};
  }
  operator shell::Facilities() { return facilities(); }

  FakeEvents events_;
  FakeWindows windows;
  FakeTray tray_;
  FakeOpener opener;
  FakeDialog dialog;
  FakeAutostart autostart;
  FakeUpdater updater;
  FakeProcess process;
  RecordingNotifier notifier;
  FakeWallpaper wallpaper;
  FakeCapture capture;
  FakeMediaSessions media;

  // Inspection.
  std::vector<Event> events() const { return events_.events(); }
  std::vector<std::string> window_calls() const { return windows.calls(); }
  std::optional<shell::TraySpec> tray() const { return tray_.tray(); }
  std::vector<std::pair<std::string, std::optional<std::string>>> tooltips() const { return tray_.tooltips(); }
  std::vector<std::string> opened() const { return opener.opened(); }
  std::vector<std::filesystem::path> revealed() const { return opener.revealed(); }
  std::vector<shell::OpenDialogOptions> dialogs() const { return dialog.dialogs(); }
  int update_installs() const { return updater.installs(); }
  std::optional<int> exit_code() const { return process.exit_code(); }
  int restarts() const { return process.restarts(); }
  std::expected<bool, ShellError> is_visible(std::string_view label) { return windows.is_visible(label); }
  std::expected<bool, ShellError> autostart_is_enabled() { return autostart.autostart_is_enabled(); }
  std::expected<void, ShellError> autostart_enable() { return autostart.autostart_enable(); }

  // Scripting.
  void set_args(std::vector<std::string> args) { process.set_args(std::move(args)); }
  void set_visible(bool v) { windows.set_visible(v); }
  void set_minimized(bool m) { windows.set_minimized(m); }
  void set_focused(bool f) { windows.set_focused(f); }
  void hold_first_paint() { windows.hold_first_paint(); }
  void paint() { windows.paint(); }
  void set_fail_open(bool f) { opener.set_failing(f); }
  void set_fail_windows(bool f) { windows.set_failing(f); }
  void set_fail_tray(bool f) { tray_.set_failing(f); }
  void set_autostart_error(std::optional<ShellError> e) { autostart.set_error(std::move(e)); }
  void set_dialog_result(shell::DialogResult r) { dialog.set_result(std::move(r)); }
  void set_update_check(shell::UpdateCheckResult r) { updater.set_check(std::move(r)); }
  void set_update_install(shell::UpdateInstallResult r) { updater.set_install(std::move(r)); }
  void click_tray_menu(std::string_view item_id) { tray_.click_menu(item_id); }
  void tray_icon_event(const shell::TrayIconEvent& e) { tray_.icon_event(e); }
};

}  // namespace qm::test
