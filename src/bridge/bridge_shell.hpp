#pragma once
// The shell of the test bridge: the real back end without a window. Window
// calls act on a remembered main window (created hidden), the tray is
// remembered, events go to the bridge's WebSocket clients, start at login
// uses the platform layer, and nothing is opened on the desktop (opened URLs
// and paths are only remembered). There is no file dialog and no updater.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace qm::bridge {

class BridgeShell final : public shell::Shell {
 public:
  using EventSink = std::function<void(std::string_view event, const Json& payload)>;
  using ExitHandler = std::function<void(int code)>;

  BridgeShell(std::filesystem::path data_dir, std::vector<std::string> args);

  void set_event_sink(EventSink sink);
  void set_exit_handler(ExitHandler handler);

  void emit(std::string_view event, const Json& payload) override;
  std::expected<std::filesystem::path, shell::ShellError> app_data_dir() override { return data_dir_; }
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
  std::vector<std::string> args() override { return args_; }

  // What the back end did to the window and the desktop, for the test runner.
  std::vector<std::string> window_calls() const;
  std::vector<std::string> opened() const;
  std::optional<std::string> tray_tooltip() const;
  bool has_tray() const;

 private:
  std::expected<void, shell::ShellError> window_call(std::string what, std::string_view label);
  std::expected<bool, shell::ShellError> window_flag(std::string_view label, bool shell_state);

  mutable std::mutex m_;
  std::filesystem::path data_dir_;
  std::vector<std::string> args_;
  EventSink sink_;
  ExitHandler exit_;
  std::vector<std::string> window_calls_;
  std::vector<std::string> opened_;
  std::optional<shell::TraySpec> tray_;
  std::optional<std::string> tooltip_;
  bool visible_ = false;
  bool minimized_ = false;
  bool focused_ = false;
  bool fullscreen_ = false;
};

}  // namespace qm::bridge
