#pragma once
// A recording shell for tests without a display: every facility call is
// remembered, and results can be scripted.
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

  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard l(m_);
    events_.push_back({std::string(event), payload});
  }
  std::expected<std::filesystem::path, shell::ShellError> app_data_dir() override {
    if (data_dir_.empty()) return std::unexpected(shell::ShellError("no application data folder"));
    return data_dir_;
  }
  std::expected<void, shell::ShellError> show_window(std::string_view label) override { return record("show", label); }
  std::expected<void, shell::ShellError> hide_window(std::string_view label) override { return record("hide", label); }
  std::expected<void, shell::ShellError> unminimize_window(std::string_view label) override {
    return record("unminimize", label);
  }
  std::expected<void, shell::ShellError> focus_window(std::string_view label) override { return record("focus", label); }
  bool window_exists(std::string_view label) override { return label == "main"; }
  void exit(int code) override {
    std::lock_guard l(m_);
    exit_code_ = code;
  }
  std::expected<void, shell::ShellError> set_tray_tooltip(std::string_view tray_id,
                                                          std::optional<std::string> text) override {
    std::lock_guard l(m_);
    tooltips_.push_back({std::string(tray_id), std::move(text)});
    return {};
  }
  std::expected<bool, shell::ShellError> autostart_is_enabled() override {
    std::lock_guard l(m_);
    return autostart_;
  }
  std::expected<void, shell::ShellError> autostart_enable() override {
    std::lock_guard l(m_);
    autostart_ = true;
    return {};
  }
  std::expected<void, shell::ShellError> autostart_disable() override {
    std::lock_guard l(m_);
    autostart_ = false;
    return {};
  }
  std::expected<void, shell::ShellError> open_url(std::string_view url) override {
    std::lock_guard l(m_);
    opened_.push_back(std::string(url));
    if (fail_open_) return std::unexpected(shell::ShellError("no handler"));
    return {};
  }
  std::expected<void, shell::ShellError> open_path(const std::filesystem::path& path) override {
    return open_url(path.string());
  }
  std::expected<void, shell::ShellError> reveal_path(const std::filesystem::path& path) override {
    std::lock_guard l(m_);
    revealed_.push_back(path);
    return {};
  }
  std::vector<std::string> args() override { return args_; }

  // Inspection and scripting.
  std::vector<Event> events() const {
    std::lock_guard l(m_);
    return events_;
  }
  std::vector<std::string> window_calls() const {
    std::lock_guard l(m_);
    return window_calls_;
  }
  std::optional<int> exit_code() const {
    std::lock_guard l(m_);
    return exit_code_;
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> tooltips() const {
    std::lock_guard l(m_);
    return tooltips_;
  }
  std::vector<std::string> opened() const {
    std::lock_guard l(m_);
    return opened_;
  }
  std::vector<std::filesystem::path> revealed() const {
    std::lock_guard l(m_);
    return revealed_;
  }
  void set_args(std::vector<std::string> a) { args_ = std::move(a); }
  void set_fail_open(bool f) { fail_open_ = f; }

 private:
  std::expected<void, shell::ShellError> record(const char* what, std::string_view label) {
    std::lock_guard l(m_);
    window_calls_.push_back(std::string(what) + ":" + std::string(label));
    return {};
  }
  mutable std::mutex m_;
  std::filesystem::path data_dir_;
  std::vector<Event> events_;
  std::vector<std::string> window_calls_;
  std::optional<int> exit_code_;
  std::vector<std::pair<std::string, std::optional<std::string>>> tooltips_;
  bool autostart_ = false;
  std::vector<std::string> opened_;
  std::vector<std::filesystem::path> revealed_;
  std::vector<std::string> args_{"quillmarsh"};
  bool fail_open_ = false;
};

}  // namespace qm::test
