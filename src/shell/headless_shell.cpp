#include "shell/headless_shell.hpp"

#include "platform/autostart.hpp"

namespace qm::shell {

using Lock = std::lock_guard<std::mutex>;

HeadlessShell::HeadlessShell(std::filesystem::path data_dir, std::vector<std::string> args, ShellError no_dialog,
                             ShellError no_updater)
    : data_dir_(std::move(data_dir)),
      no_dialog_(std::move(no_dialog)),
      no_updater_(std::move(no_updater)),
      args_(std::move(args)) {}

void HeadlessShell::set_event_sink(EventSink sink) {
  Lock l(m_);
  sink_ = std::move(sink);
}

void HeadlessShell::set_exit_handler(ExitHandler handler) {
  Lock l(m_);
  exit_handler_ = std::move(handler);
}

void HeadlessShell::emit(std::string_view event, const Json& payload) {
  EventSink sink;
  {
    Lock l(m_);
    sink = sink_;
  }
  if (sink) sink(event, payload);
}

// --- the remembered main window ---

std::expected<void, ShellError> HeadlessShell::window_call(std::string what, std::string_view label) {
  Lock l(m_);
  window_calls_.push_back(what + ":" + std::string(label));
  if (window_failure_) return std::unexpected(*window_failure_);
  if (label != MAIN_WINDOW) return std::unexpected(ShellError("no window " + std::string(label)));
  if (what == "show") visible_ = true;
  if (what == "hide") visible_ = false;
  if (what == "unminimize") minimized_ = false;
  if (what == "focus") focused_ = true;
  if (what == "fullscreen:1") fullscreen_ = true;
  if (what == "fullscreen:0") fullscreen_ = false;
  return {};
}

void HeadlessShell::record_window_call(std::string what) {
  Lock l(m_);
  window_calls_.push_back(std::move(what));
}

std::expected<bool, ShellError> HeadlessShell::window_flag(std::string_view label, const bool& flag) const {
  Lock l(m_);
  if (window_failure_) return std::unexpected(*window_failure_);
  if (label != MAIN_WINDOW) return std::unexpected(ShellError("no window " + std::string(label)));
  return flag;
}

std::expected<void, ShellError> HeadlessShell::show_window(std::string_view label) { return window_call("show", label); }
std::expected<void, ShellError> HeadlessShell::hide_window(std::string_view label) { return window_call("hide", label); }
std::expected<void, ShellError> HeadlessShell::unminimize_window(std::string_view label) {
  return window_call("unminimize", label);
}
std::expected<void, ShellError> HeadlessShell::focus_window(std::string_view label) { return window_call("focus", label); }
std::expected<void, ShellError> HeadlessShell::set_fullscreen(std::string_view label, bool fullscreen) {
  return window_call(fullscreen ? "fullscreen:1" : "fullscreen:0", label);
}
std::expected<bool, ShellError> HeadlessShell::is_fullscreen(std::string_view label) { return window_flag(label, fullscreen_); }
std::expected<bool, ShellError> HeadlessShell::is_visible(std::string_view label) { return window_flag(label, visible_); }
std::expected<bool, ShellError> HeadlessShell::is_minimized(std::string_view label) { return window_flag(label, minimized_); }
std::expected<bool, ShellError> HeadlessShell::is_focused(std::string_view label) { return window_flag(label, focused_); }

// --- exit and restart ---

void HeadlessShell::exit(int code) {
  ExitHandler handler;
  {
    Lock l(m_);
    exit_code_ = code;
    handler = exit_handler_;
  }
  if (handler) handler(code);
}

void HeadlessShell::restart() {
  Lock l(m_);
  ++restarts_;
}

// --- the tray ---

std::expected<void, ShellError> HeadlessShell::create_tray(TraySpec spec) {
  Lock l(m_);
  if (tray_failure_) return std::unexpected(*tray_failure_);
  if (tray_) return std::unexpected(ShellError("tray " + tray_->id + " exists"));
  tooltip_ = spec.tooltip;
  tray_ = std::move(spec);
  return {};
}

std::expected<void, ShellError> HeadlessShell::set_tray_tooltip(std::string_view tray_id, std::optional<std::string> text) {
  Lock l(m_);
  if (tray_failure_ && tray_failure_for_tooltip_) return std::unexpected(*tray_failure_);
  if (!tray_ || tray_->id != tray_id) return std::unexpected(ShellError("no tray " + std::string(tray_id)));
  if (text) tray_->tooltip = *text;
  tooltip_ = std::move(text);
  return {};
}

// --- start at login and the opener ---

std::expected<bool, ShellError> HeadlessShell::autostart_is_enabled() { return platform::autostart::is_enabled(); }
std::expected<void, ShellError> HeadlessShell::autostart_enable() { return platform::autostart::enable(); }
std::expected<void, ShellError> HeadlessShell::autostart_disable() { return platform::autostart::disable(); }

std::expected<void, ShellError> HeadlessShell::open_url(std::string_view url) {
  // As the desktop's opener: a NUL never reaches the system.
  if (url.find('\0') != std::string_view::npos) return std::unexpected(ShellError("not a URI"));
  Lock l(m_);
  opened_.emplace_back(url);
  if (open_failure_) return std::unexpected(*open_failure_);
  return {};
}

std::expected<void, ShellError> HeadlessShell::open_path(const std::filesystem::path& path) { return open_url(path.string()); }

std::expected<void, ShellError> HeadlessShell::reveal_path(const std::filesystem::path& path) {
  return open_url("reveal:" + path.string());
}

// --- what a window-less run does not have ---

void HeadlessShell::open_file_dialog(OpenDialogOptions, std::function<void(DialogResult)> done) {
  if (done) done(std::unexpected(no_dialog_));
}

void HeadlessShell::updater_check(std::function<void(UpdateCheckResult)> done) {
  if (done) done(std::unexpected(no_updater_));
}

void HeadlessShell::updater_download_and_install(std::function<void(UpdateInstallResult)> done) {
  if (done) done(std::unexpected(no_updater_));
}

std::vector<std::string> HeadlessShell::args() {
  Lock l(m_);
  return args_;
}

// --- inspection and scripting ---

std::vector<std::string> HeadlessShell::window_calls() const {
  Lock l(m_);
  return window_calls_;
}
std::vector<std::string> HeadlessShell::opened() const {
  Lock l(m_);
  return opened_;
}
std::optional<std::string> HeadlessShell::tray_tooltip() const {
  Lock l(m_);
  return tooltip_;
}
bool HeadlessShell::has_tray() const {
  Lock l(m_);
  return tray_.has_value();
}
std::optional<TraySpec> HeadlessShell::tray() const {
  Lock l(m_);
  return tray_;
}
std::optional<int> HeadlessShell::exit_code() const {
  Lock l(m_);
  return exit_code_;
}
int HeadlessShell::restarts() const {
  Lock l(m_);
  return restarts_;
}

void HeadlessShell::set_args(std::vector<std::string> args) {
  Lock l(m_);
  args_ = std::move(args);
}
void HeadlessShell::set_window_failure(std::optional<ShellError> failure) {
  Lock l(m_);
  window_failure_ = std::move(failure);
}
void HeadlessShell::set_tray_failure(std::optional<ShellError> failure, bool for_tooltip) {
  Lock l(m_);
  tray_failure_ = std::move(failure);
  tray_failure_for_tooltip_ = for_tooltip;
}
void HeadlessShell::set_open_failure(std::optional<ShellError> failure) {
  Lock l(m_);
  open_failure_ = std::move(failure);
}
void HeadlessShell::set_visible(bool visible) {
  Lock l(m_);
  visible_ = visible;
}
void HeadlessShell::set_minimized(bool minimized) {
  Lock l(m_);
  minimized_ = minimized;
}

}  // namespace qm::shell
