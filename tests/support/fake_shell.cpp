#include "support/fake_shell.hpp"

namespace qm::test {

using shell::ShellError;
using L = std::lock_guard<std::mutex>;

FakeShell::FakeShell(std::filesystem::path data_dir)
    : shell::HeadlessShell(data_dir, {"quillmarsh"}), data_dir_(std::move(data_dir)) {
  set_event_sink([this](std::string_view event, const Json& payload) {
    L l(m_);
    events_.push_back({std::string(event), payload});
  });
}

std::expected<std::filesystem::path, ShellError> FakeShell::app_data_dir() {
  if (data_dir_.empty()) return std::unexpected(ShellError("no application data folder"));
  return data_dir_;
}

std::expected<void, ShellError> FakeShell::set_tray_tooltip(std::string_view tray_id, std::optional<std::string> text) {
  {
    L l(m_);
    tooltips_.push_back({std::string(tray_id), text});
  }
  (void)shell::HeadlessShell::set_tray_tooltip(tray_id, std::move(text));
  return {};
}

std::expected<bool, ShellError> FakeShell::autostart_is_enabled() {
  L l(m_);
  if (autostart_error_) return std::unexpected(*autostart_error_);
  return autostart_;
}
std::expected<void, ShellError> FakeShell::autostart_enable() {
  L l(m_);
  if (autostart_error_) return std::unexpected(*autostart_error_);
  autostart_ = true;
  return {};
}
std::expected<void, ShellError> FakeShell::autostart_disable() {
  L l(m_);
  if (autostart_error_) return std::unexpected(*autostart_error_);
  autostart_ = false;
  return {};
}

std::expected<void, ShellError> FakeShell::reveal_path(const std::filesystem::path& path) {
  L l(m_);
  revealed_.push_back(path);
  if (fail_open_) return std::unexpected(ShellError("no file manager"));
  return {};
}

void FakeShell::open_file_dialog(shell::OpenDialogOptions options, std::function<void(shell::DialogResult)> done) {
  shell::DialogResult r{std::nullopt};
  {
    L l(m_);
    dialogs_.push_back(std::move(options));
    r = dialog_result_;
  }
  if (done) done(std::move(r));
}

void FakeShell::updater_check(std::function<void(shell::UpdateCheckResult)> done) {
  shell::UpdateCheckResult r{std::nullopt};
  {
    L l(m_);
    r = update_check_;
  }
  if (done) done(std::move(r));
}

void FakeShell::updater_download_and_install(std::function<void(shell::UpdateInstallResult)> done) {
  shell::UpdateInstallResult r{};
  {
    L l(m_);
    ++update_installs_;
    r = update_install_;
  }
  if (done) done(std::move(r));
}

std::vector<FakeShell::Event> FakeShell::events() const {
  L l(m_);
  return events_;
}
std::vector<std::pair<std::string, std::optional<std::string>>> FakeShell::tooltips() const {
  L l(m_);
  return tooltips_;
}
std::vector<std::filesystem::path> FakeShell::revealed() const {
  L l(m_);
  return revealed_;
}
std::vector<shell::OpenDialogOptions> FakeShell::dialogs() const {
  L l(m_);
  return dialogs_;
}
int FakeShell::update_installs() const {
  L l(m_);
  return update_installs_;
}

void FakeShell::set_fail_open(bool f) {
  {
    L l(m_);
    fail_open_ = f;
  }
  set_open_failure(f ? std::optional<ShellError>("no handler") : std::nullopt);
}
void FakeShell::set_fail_windows(bool f) {
  set_window_failure(f ? std::optional<ShellError>("window call failed") : std::nullopt);
}
void FakeShell::set_fail_tray(bool f) {
  set_tray_failure(f ? std::optional<ShellError>("no tray") : std::nullopt, false);
}
void FakeShell::set_autostart_error(std::optional<ShellError> e) {
  L l(m_);
  autostart_error_ = std::move(e);
}
void FakeShell::set_dialog_result(shell::DialogResult r) {
  L l(m_);
  dialog_result_ = std::move(r);
}
void FakeShell::set_update_check(shell::UpdateCheckResult r) {
  L l(m_);
  update_check_ = std::move(r);
}
void FakeShell::set_update_install(shell::UpdateInstallResult r) {
  L l(m_);
  update_install_ = std::move(r);
}

void FakeShell::click_tray_menu(std::string_view item_id) {
  auto t = tray();
  if (t && t->on_menu) t->on_menu(item_id);
}

void FakeShell::tray_icon_event(const shell::TrayIconEvent& e) {
  auto t = tray();
  if (t && t->on_icon) t->on_icon(e);
}

}  // namespace qm::test
