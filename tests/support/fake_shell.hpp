#pragma once
// A recording shell for tests without a display: every facility call is
// remembered, window state is kept, and results can be scripted.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace qm::test {

class FakeShell : public shell::Shell {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  explicit FakeShell(std::filesystem::path data_dir = {}) : data_dir_(std::move(data_dir)) {}

  void emit(std::string_view event, const Json& payload) override;
  std::expected<std::filesystem::path, shell::ShellError> app_data_dir() override;
  std::expected<void, shell::ShellError> show_window(std::string_view label) override;
  std::expected<void, shell::ShellError> hide_window(std::string_view label) override;
  std::expected<void, shell::ShellError> unminimize_window(std::string_view label) override;
  std::expected<void, shell::ShellError> focus_window(std::string_view label) override;
  bool window_exists(std::string_view label) override { return label == shell::MAIN_WINDOW; }
  std::expected<void, shell::ShellError> set_fullscreen(std::string_view label, bool fullscreen) override;
  std::expected<bool, shell::ShellError> is_fullscreen(std::string_view label) override;
  std::expected<bool, shell::ShellError> is_visible(std::string_view label) override;
  std::expected<bool, shell::ShellError> is_minimized(std::string_view label) override;
  std::expected<bool, shell::ShellError> is_focused(std::string_view label) override;
  void exit(int code) override;
  void restart() override;
  std::expected<void, shell::ShellError> create_tray(shell::TraySpec spec) override;
  std::expected<void, shell::ShellError> set_tray_tooltip(std::string_view tray_id,
                                                          std::optional<std::string> text) override;
  std::expected<bool, shell::ShellError> autostart_is_enabled() override;
  std::expected<void, shell::ShellError> autostart_enable() override;
  std::expected<void, shell::ShellError> autostart_disable() override;
  std::expected<void, shell::ShellError> open_url(std::string_view url) override;
  std::expected<void, shell::ShellError> open_path(const std::filesystem::path& path) override;
  std::expected<void, shell::ShellError> reveal_path(const std::filesystem::path& path) override;
  void open_file_dialog(shell::OpenDialogOptions options, std::function<void(shell::DialogResult)> done) override;
  void updater_check(std::function<void(shell::UpdateCheckResult)> done) override;
  void updater_download_and_install(std::function<void(shell::UpdateInstallResult)> done) override;
  std::vector<std::string> args() override;

  // Inspection.
  std::vector<Event> events() const;
  // "show:main", "hide:main", "unminimize:main", "focus:main", "fullscreen:main:1".
  std::vector<std::string> window_calls() const;
  std::optional<int> exit_code() const;
  int restarts() const;
  std::vector<std::pair<std::string, std::optional<std::string>>> tooltips() const;
  std::vector<std::string> opened() const;
  std::vector<std::filesystem::path> revealed() const;
  std::optional<shell::TraySpec> tray() const;
  std::vector<shell::OpenDialogOptions> dialogs() const;
  int update_installs() const;

  // Scripting.
  void set_args(std::vector<std::string> a);
  void set_fail_open(bool f);
  void set_fail_windows(bool f);          // every window call fails
  void set_visible(bool v);
  void set_minimized(bool m);
  void set_fail_tray(bool f);
  void set_autostart_error(std::optional<shell::ShellError> e);
  void set_dialog_result(shell::DialogResult r);
  void set_update_check(shell::UpdateCheckResult r);
  void set_update_install(shell::UpdateInstallResult r);

  // Fires the tray handlers as the desktop would.
  void click_tray_menu(std::string_view item_id);
  void tray_icon_event(const shell::TrayIconEvent& e);

 private:
  std::expected<void, shell::ShellError> record(std::string what, std::string_view label);

  mutable std::mutex m_;
  std::filesystem::path data_dir_;
  std::vector<Event> events_;
  std::vector<std::string> window_calls_;
  std::optional<int> exit_code_;
  int restarts_ = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> tooltips_;
  bool autostart_ = false;
  std::optional<shell::ShellError> autostart_error_;
  std::vector<std::string> opened_;
  std::vector<std::filesystem::path> revealed_;
  std::vector<std::string> args_{"quillmarsh"};
  bool fail_open_ = false;
  bool fail_windows_ = false;
  bool fail_tray_ = false;
  bool visible_ = false;  // the main window is created hidden
  bool minimized_ = false;
  bool focused_ = false;
  bool fullscreen_ = false;
  std::optional<shell::TraySpec> tray_;
  std::vector<shell::OpenDialogOptions> dialogs_;
  shell::DialogResult dialog_result_{std::nullopt};
  shell::UpdateCheckResult update_check_{std::nullopt};
  shell::UpdateInstallResult update_install_{};
  int update_installs_ = 0;
};

}  // namespace qm::test
