#pragma once
// A recording shell for tests without a display: the window-less shell (every
// window call remembered, window and tray state kept, opened URLs and paths
// remembered) with events, start at login, reveals, the file dialog and the
// updater recorded in memory, and results that can be scripted.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/headless_shell.hpp"

namespace qm::test {

class FakeShell : public shell::HeadlessShell {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  explicit FakeShell(std::filesystem::path data_dir = {});

  // No folder when none was given.
  std::expected<std::filesystem::path, shell::ShellError> app_data_dir() override;
  // Every call is recorded and succeeds; the remembered tray takes the text.
  std::expected<void, shell::ShellError> set_tray_tooltip(std::string_view tray_id,
                                                          std::optional<std::string> text) override;
  // Start at login is a flag in memory.
  std::expected<bool, shell::ShellError> autostart_is_enabled() override;
  std::expected<void, shell::ShellError> autostart_enable() override;
  std::expected<void, shell::ShellError> autostart_disable() override;
  std::expected<void, shell::ShellError> reveal_path(const std::filesystem::path& path) override;
  void open_file_dialog(shell::OpenDialogOptions options, std::function<void(shell::DialogResult)> done) override;
  void updater_check(std::function<void(shell::UpdateCheckResult)> done) override;
  void updater_download_and_install(std::function<void(shell::UpdateInstallResult)> done) override;

  // Inspection (besides window_calls: "show:main", "hide:main", "unminimize:main",
  // "focus:main", "fullscreen:1:main"; opened, tray, exit_code and restarts).
  std::vector<Event> events() const;
  std::vector<std::pair<std::string, std::optional<std::string>>> tooltips() const;
  std::vector<std::filesystem::path> revealed() const;
  std::vector<shell::OpenDialogOptions> dialogs() const;
  int update_installs() const;

  // Scripting.
  using shell::HeadlessShell::set_args;
  using shell::HeadlessShell::set_minimized;
  using shell::HeadlessShell::set_visible;
  void set_fail_open(bool f);
  void set_fail_windows(bool f);  // every window call fails
  void set_fail_tray(bool f);
  void set_autostart_error(std::optional<shell::ShellError> e);
  void set_dialog_result(shell::DialogResult r);
  void set_update_check(shell::UpdateCheckResult r);
  void set_update_install(shell::UpdateInstallResult r);

  // Fires the tray handlers as the desktop would.
  void click_tray_menu(std::string_view item_id);
  void tray_icon_event(const shell::TrayIconEvent& e);

 private:
  mutable std::mutex m_;
  std::filesystem::path data_dir_;
  std::vector<Event> events_;
  std::vector<std::pair<std::string, std::optional<std::string>>> tooltips_;
  bool autostart_ = false;
  std::optional<shell::ShellError> autostart_error_;
  std::vector<std::filesystem::path> revealed_;
  bool fail_open_ = false;
  std::vector<shell::OpenDialogOptions> dialogs_;
  shell::DialogResult dialog_result_{std::nullopt};
  shell::UpdateCheckResult update_check_{std::nullopt};
  shell::UpdateInstallResult update_install_{};
  int update_installs_ = 0;
};

}  // namespace qm::test
