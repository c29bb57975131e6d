#include "bridge/bridge_shell.hpp"

#include "platform/autostart.hpp"

namespace qm::bridge {

using shell::ShellError;
using Lock = std::lock_guard<std::mutex>;

namespace {
constexpr const char* NO_DIALOG = "no file dialog in the test bridge";
constexpr const char* NO_UPDATER = "no self-updater in the test bridge";
}  // namespace

BridgeShell::BridgeShell(std::filesystem::path data_dir, std::vector<std::string> args)
    : data_dir_(std::move(data_dir)), args_(std::move(args)) {}

void BridgeShell::set_event_sink(EventSink sink) {
  Lock l(m_);
  sink_ = std::move(sink);
}

void BridgeShell::set_exit_handler(ExitHandler handler) {
  Lock l(m_);
  exit_ = std::move(handler);
}

void BridgeShell::emit(std::string_view event, const Json& payload) {
  EventSink sink;
  {
    Lock l(m_);
    sink = sink_;
  }
  if (sink) sink(event, payload);
}

std::expected<void, ShellError> BridgeShell::window_call(std::string what, std::string_view label) {
  Lock l(m_);
  window_calls_.push_back(what + ":" + std::string(label));
  if (label != shell::MAIN_WINDOW) return std::unexpected(ShellError("no window " + std::string(label)));
  if (what == "show") visible_ = true;
  if (what == "hide") visible_ = false;
  if (what == "unminimize") minimized_ = false;
  if (what == "focus") focused_ = true;
  if (what == "fullscreen:1") fullscreen_ = true;
  if (what == "fullscreen:0") fullscreen_ = false;
  return {};
}

std::expected<bool, ShellError> BridgeShell::window_flag(std::string_view label, bool state) {
  if (label != shell::MAIN_WINDOW) return std::unexpected(ShellError("no window " + std::string(label)));
  return state;
}

std::expected<void, ShellError> BridgeShell::show_window(std::string_view label) { return window_call("show", label); }
std::expected<void, ShellError> BridgeShell::hide_window(std::string_view label) { return window_call("hide", label); }
std::expected<void, ShellError> BridgeShell::unminimize_window(std::string_view label) {
  return window_call("unminimize", label);
}
std::expected<void, ShellError> BridgeShell::focus_window(std::string_view label) { return window_call("focus", label); }
std::expected<void, ShellError> BridgeShell::set_fullscreen(std::string_view label, bool fullscreen) {
  return window_call(fullscreen ? "fullscreen:1" : "fullscreen:0", label);
}

std::expected<bool, ShellError> BridgeShell::is_fullscreen(std::string_view label) {
  Lock l(m_);
  return window_flag(label, fullscreen_);
}
std::expected<bool, ShellError> BridgeShell::is_visible(std::string_view label) {
  Lock l(m_);
  return window_flag(label, visible_);
}
std::expected<bool, ShellError> BridgeShell::is_minimized(std::string_view label) {
  Lock l(m_);
  return window_flag(label, minimized_);
}
std::expected<bool, ShellError> BridgeShell::is_focused(std::string_view label) {
  Lock l(m_);
  return window_flag(label, focused_);
}

void BridgeShell::exit(int code) {
  ExitHandler handler;
  {
    Lock l(m_);
    handler = exit_;
  }
  if (handler) handler(code);
}

void BridgeShell::restart() {
  Lock l(m_);
  window_calls_.push_back("restart");
}

std::expected<void, ShellError> BridgeShell::create_tray(shell::TraySpec spec) {
  Lock l(m_);
  if (tray_) return std::unexpected(ShellError("tray " + tray_->id + " exists"));
  tooltip_ = spec.tooltip;
  tray_ = std::move(spec);
  return {};
}

std::expected<void, ShellError> BridgeShell::set_tray_tooltip(std::string_view tray_id, std::optional<std::string> text) {
  Lock l(m_);
  if (!tray_ || tray_->id != tray_id) return std::unexpected(ShellError("no tray " + std::string(tray_id)));
  tooltip_ = std::move(text);
  return {};
}

std::expected<bool, ShellError> BridgeShell::autostart_is_enabled() {
  auto r = platform::autostart::is_enabled();
  if (!r) return std::unexpected(ShellError(r.error()));
  return *r;
}

std::expected<void, ShellError> BridgeShell::autostart_enable() {
  auto r = platform::autostart::enable();
  if (!r) return std::unexpected(ShellError(r.error()));
  return {};
}

std::expected<void, ShellError> BridgeShell::autostart_disable() {
  auto r = platform::autostart::disable();
  if (!r) return std::unexpected(ShellError(r.error()));
  return {};
}

std::expected<void, ShellError> BridgeShell::open_url(std::string_view url) {
  Lock l(m_);
  opened_.emplace_back(url);
  return {};
}

std::expected<void, ShellError> BridgeShell::open_path(const std::filesystem::path& path) {
  Lock l(m_);
  opened_.push_back(path.string());
  return {};
}

std::expected<void, ShellError> BridgeShell::reveal_path(const std::filesystem::path& path) {
  Lock l(m_);
  opened_.push_back("reveal:" + path.string());
  return {};
}

void BridgeShell::open_file_dialog(shell::OpenDialogOptions, std::function<void(shell::DialogResult)> done) {
  if (done) done(std::unexpected(ShellError(NO_DIALOG)));
}

void BridgeShell::updater_check(std::function<void(shell::UpdateCheckResult)> done) {
  if (done) done(std::unexpected(ShellError(NO_UPDATER)));
}

void BridgeShell::updater_download_and_install(std::function<void(shell::UpdateInstallResult)> done) {
  if (done) done(std::unexpected(ShellError(NO_UPDATER)));
}

std::vector<std::string> BridgeShell::window_calls() const {
  Lock l(m_);
  return window_calls_;
}
std::vector<std::string> BridgeShell::opened() const {
  Lock l(m_);
  return opened_;
}
std::optional<std::string> BridgeShell::tray_tooltip() const {
  Lock l(m_);
  return tooltip_;
}
bool BridgeShell::has_tray() const {
  Lock l(m_);
  return tray_.has_value();
}

}  // namespace qm::bridge
