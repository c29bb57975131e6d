#pragma once
// The shell of a window-less run (the command-line call): the data folder it
// was given, start at login and the desktop opener through the platform
// layers, events written to the error stream, and no window, tray, dialog or
// updater.
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace qm::cli {

class HeadlessShell : public shell::Shell {
 public:
  HeadlessShell(std::filesystem::path data_dir, std::vector<std::string> args, std::ostream& events)
      : data_dir_(std::move(data_dir)), args_(std::move(args)), events_(events) {}

  void emit(std::string_view event, const Json& payload) override;
  std::expected<std::filesystem::path, shell::ShellError> app_data_dir() override { return data_dir_; }
  std::expected<void, shell::ShellError> show_window(std::string_view) override { return no_window(); }
  std::expected<void, shell::ShellError> hide_window(std::string_view) override { return no_window(); }
  std::expected<void, shell::ShellError> unminimize_window(std::string_view) override { return no_window(); }
  std::expected<void, shell::ShellError> focus_window(std::string_view) override { return no_window(); }
  bool window_exists(std::string_view) override { return false; }
  std::expected<void, shell::ShellError> set_fullscreen(std::string_view, bool) override { return no_window(); }
  std::expected<bool, shell::ShellError> is_fullscreen(std::string_view) override { return std::unexpected(NO_WINDOW); }
  std::expected<bool, shell::ShellError> is_visible(std::string_view) override { return std::unexpected(NO_WINDOW); }
  std::expected<bool, shell::ShellError> is_minimized(std::string_view) override { return std::unexpected(NO_WINDOW); }
  std::expected<bool, shell::ShellError> is_focused(std::string_view) override { return std::unexpected(NO_WINDOW); }
  void exit(int code) override;
  void restart() override {}
  std::expected<void, shell::ShellError> create_tray(shell::TraySpec) override { return no_window(); }
  std::expected<void, shell::ShellError> set_tray_tooltip(std::string_view, std::optional<std::string>) override {
    return no_window();
  }
  std::expected<bool, shell::ShellError> autostart_is_enabled() override;
  std::expected<void, shell::ShellError> autostart_enable() override;
  std::expected<void, shell::ShellError> autostart_disable() override;
  std::expected<void, shell::ShellError> open_url(std::string_view url) override;
  std::expected<void, shell::ShellError> open_path(const std::filesystem::path& path) override;
  std::expected<void, shell::ShellError> reveal_path(const std::filesystem::path& path) override;
  void open_file_dialog(shell::OpenDialogOptions, std::function<void(shell::DialogResult)> done) override {
    done(std::unexpected(NO_WINDOW));
  }
  void updater_check(std::function<void(shell::UpdateCheckResult)> done) override { done(std::unexpected(NO_WINDOW)); }
  void updater_download_and_install(std::function<void(shell::UpdateInstallResult)> done) override {
    done(std::unexpected(NO_WINDOW));
  }
  std::vector<std::string> args() override { return args_; }

  // The code a command asked to exit with, if any.
  std::optional<int> exit_code() const;

 private:
  static constexpr const char* NO_WINDOW = "no window in a command-line run";
  static std::expected<void, shell::ShellError> no_window() { return std::unexpected(shell::ShellError(NO_WINDOW)); }
  std::filesystem::path data_dir_;
  std::vector<std::string> args_;
  std::ostream& events_;
  mutable std::mutex m_;
  std::optional<int> exit_code_;
};

}  // namespace qm::cli
