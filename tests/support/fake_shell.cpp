#include "support/fake_shell.hpp"

namespace qm::test {

using shell::ShellError;
using L = std::lock_guard<std::mutex>;

void FakeShell::emit(std::string_view event, const Json& payload) {
  L l(m_);
  events_.push_back({std::string(event), payload});
}

std::expected<std::filesystem::path, ShellError> FakeShell::app_data_dir() {
  if (data_dir_.empty()) return std::unexpected(ShellError("no application data folder"));
  return data_dir_;
}

std::expected<void, ShellError> FakeShell::record(std::string what, std::string_view label) {
  L l(m_);
  window_calls_.push_back(what + ":" + std::string(label));
  if (fail_windows_) return std::unexpected(ShellError("window call failed"));
  if (label != shell::MAIN_WINDOW) return std::unexpected(ShellError("no window " + std::string(label)));
  if (what == "show") visible_ = true;
  if (what == "hide") visible_ = false;
  if (what == "unminimize") minimized_ = false;
  if (what == "focus") focused_ = true;
  if (what == "fullscreen:1") fullscreen_ = true;
  if (what == "fullscreen:0") fullscreen_ = false;
  return {};
}

std::expected<void, ShellError> FakeShell::show_window(std::string_view label) { return record("show", label); }
std::expected<void, ShellError> FakeShell::hide_window(std::string_view label) { return record("hide", label); }
std::expected<void, ShellError> FakeShell::unminimize_window(std::string_view label) {
  return record("unminimize", label);
}
std::expected<void, ShellError> FakeShell::focus_window(std::string_view label) { return record("focus", label); }
std::expected<void, ShellError> FakeShell::set_fullscreen(std::string_view label, bool fullscreen) {
  auto r = record(fullscreen ? "fullscreen:1" : "fullscreen:0", label);
  return r;
}

namespace {
template <class F>
std::expected<bool, ShellError> query(std::mutex& m, bool fail, std::string_view label, F get) {
  std::lock_guard l(m);
  if (fail) return std::unexpected(ShellError("window call failed"));
  if (label != shell::MAIN_WINDOW) return std::unexpected(ShellError("no window " + std::string(label)));
  return get();
}
}  // namespace

std::expected<bool, ShellError> FakeShell::is_fullscreen(std::string_view label) {
  return query(m_, fail_windows_, label, [&] { return fullscreen_; });
}
std::expected<bool, ShellError> FakeShell::is_visible(std::string_view label) {
  return query(m_, fail_windows_, label, [&] { return visible_; });
}
std::expected<bool, ShellError> FakeShell::is_minimized(std::string_view label) {
  return query(m_, fail_windows_, label, [&] { return minimized_; });
}
std::expected<bool, ShellError> FakeShell::is_focused(std::string_view label) {
  return query(m_, fail_windows_, label, [&] { return focused_; });
}

void FakeShell::exit(int code) {
  L l(m_);
  exit_code_ = code;
}

void FakeShell::restart() {
  L l(m_);
  ++restarts_;
}

std::expected<void, ShellError> FakeShell::create_tray(shell::TraySpec spec) {
  L l(m_);
  if (fail_tray_) return std::unexpected(ShellError("no tray"));
  if (tray_) return std::unexpected(ShellError("tray " + tray_->id + " exists"));
  tray_ = std::move(spec);
  return {};
}

std::expected<void, ShellError> FakeShell::set_tray_tooltip(std::string_view tray_id, std::optional<std::string> text) {
  L l(m_);
  tooltips_.push_back({std::string(tray_id), text});
  if (tray_ && tray_->id == tray_id && text) tray_->tooltip = *text;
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

std::expected<void, ShellError> FakeShell::open_url(std::string_view url) {
  L l(m_);
  opened_.push_back(std::string(url));
  if (fail_open_) return std::unexpected(ShellError("no handler"));
  return {};
}
std::expected<void, ShellError> FakeShell::open_path(const std::filesystem::path& path) { return open_url(path.string()); }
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

std::vector<std::string> FakeShell::args() {
  L l(m_);
  return args_;
}

std::vector<FakeShell::Event> FakeShell::events() const {
  L l(m_);
  return events_;
}
std::vector<std::string> FakeShell::window_calls() const {
  L l(m_);
  return window_calls_;
}
std::optional<int> FakeShell::exit_code() const {
  L l(m_);
  return exit_code_;
}
int FakeShell::restarts() const {
  L l(m_);
  return restarts_;
}
std::vector<std::pair<std::string, std::optional<std::string>>> FakeShell::tooltips() const {
  L l(m_);
  return tooltips_;
}
std::vector<std::string> FakeShell::opened() const {
  L l(m_);
  return opened_;
}
std::vector<std::filesystem::path> FakeShell::revealed() const {
  L l(m_);
  return revealed_;
}
std::optional<shell::TraySpec> FakeShell::tray() const {
  L l(m_);
  return tray_;
}
std::vector<shell::OpenDialogOptions> FakeShell::dialogs() const {
  L l(m_);
  return dialogs_;
}
int FakeShell::update_installs() const {
  L l(m_);
  return update_installs_;
}

void FakeShell::set_args(std::vector<std::string> a) {
  L l(m_);
  args_ = std::move(a);
}
void FakeShell::set_fail_open(bool f) {
  L l(m_);
  fail_open_ = f;
}
void FakeShell::set_fail_windows(bool f) {
  L l(m_);
  fail_windows_ = f;
}
void FakeShell::set_visible(bool v) {
  L l(m_);
  visible_ = v;
}
void FakeShell::set_minimized(bool v) {
  L l(m_);
  minimized_ = v;
}
void FakeShell::set_fail_tray(bool f) {
  L l(m_);
  fail_tray_ = f;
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
  std::function<void(std::string_view)> f;
  {
    L l(m_);
    if (tray_) f = tray_->on_menu;
  }
  if (f) f(item_id);
}

void FakeShell::tray_icon_event(const shell::TrayIconEvent& e) {
  std::function<void(const shell::TrayIconEvent&)> f;
  {
    L l(m_);
    if (tray_) f = tray_->on_icon;
  }
  if (f) f(e);
}

}  // namespace qm::test
