/*
 * Provides shell facilities for a run without a desktop window: window and tray state is
 * remembered in memory, opening goes to the platform layer, and the file dialog and updater answer
 * at once with a fixed failure text. The constructor decides what is present: without
 * `options.window`, windows and tray both get `options.missing`, and their calls here then fail
 * with it. `facilities()` hands out pointers to the members. State shared between threads is
 * guarded by a mutex in each facility, and stored callbacks run outside it.
 */
#include "shell/headless_shell.hpp"

#include "platform/reveal.hpp"

namespace qm::shell {

using Lock = std::lock_guard<std::mutex>;

void SinkEvents::set_sink(Sink sink) {
  Lock l(m_);
  sink_ = std::move(sink);
}

void SinkEvents::emit(std::string_view event, const Json& payload) {
  Sink sink;
  {
    // The lock covers just the copy. Calling the sink under it would deadlock a sink that itself
    // calls `emit` or `set_sink`. In exchange, a sink replaced meanwhile may still receive this
    // one event.
    Lock l(m_);
    sink = sink_;
  }
  if (sink) sink(event, payload);
}

// --- the remembered main window ---

std::expected<void, ShellError> HeadlessWindows::change(std::string_view label, bool& flag, bool value) {
  // `flag` refers to a member, so it may be touched only from here on. The absent failure comes
  // before the label check, so it answers for every label. Otherwise label "about" yields "no
  // window about" and changes nothing.
  Lock l(m_);
  if (absent_) return std::unexpected(*absent_);
  if (label != MAIN_WINDOW) return std::unexpected(ShellError("no window " + std::string(label)));
  flag = value;
  return {};
}

// Taking `flag` by reference delays the read until the lock is held; by value, the caller would
// read it unlocked.
std::expected<bool, ShellError> HeadlessWindows::read(std::string_view label, const bool& flag) {
  Lock l(m_);
  if (absent_) return std::unexpected(*absent_);
  if (label != MAIN_WINDOW) return std::unexpected(ShellError("no window " + std::string(label)));
  return flag;
}

std::expected<void, ShellError> HeadlessWindows::show_window(std::string_view label) { return change(label, visible_, true); }
// Clears `visible_` alone: after show, focus and hide, `is_focused` still answers true.
std::expected<void, ShellError> HeadlessWindows::hide_window(std::string_view label) { return change(label, visible_, false); }
std::expected<void, ShellError> HeadlessWindows::unminimize_window(std::string_view label) {
  return change(label, minimized_, false);
}
std::expected<void, ShellError> HeadlessWindows::focus_window(std::string_view label) { return change(label, focused_, true); }
std::expected<void, ShellError> HeadlessWindows::set_fullscreen(std::string_view label, bool fullscreen) {
  return change(label, fullscreen_, fullscreen);
}
std::expected<void, ShellError> HeadlessWindows::set_always_on_top(std::string_view label, bool on_top) {
  return change(label, on_top_, on_top);
}
std::expected<bool, ShellError> HeadlessWindows::is_fullscreen(std::string_view label) { return read(label, fullscreen_); }
std::expected<bool, ShellError> HeadlessWindows::is_visible(std::string_view label) { return read(label, visible_); }
std::expected<bool, ShellError> HeadlessWindows::is_minimized(std::string_view label) { return read(label, minimized_); }
std::expected<bool, ShellError> HeadlessWindows::is_focused(std::string_view label) { return read(label, focused_); }

// --- the remembered tray ---

std::expected<void, ShellError> HeadlessTray::create_tray(TraySpec spec) {
  Lock l(m_);
  if (absent_) return std::unexpected(*absent_);
  // There is one slot, so a second tray is refused even under another id, and the first stays.
  if (tray_) return std::unexpected(ShellError("tray " + tray_->id + " exists"));
  tray_ = std::move(spec);
  return {};
}

std::expected<void, ShellError> HeadlessTray::set_tray_tooltip(std::string_view tray_id, std::optional<std::string> text) {
  Lock l(m_);
  if (absent_) return std::unexpected(*absent_);
  if (!tray_ || tray_->id != tray_id) return std::unexpected(ShellError("no tray " + std::string(tray_id)));
  // No text keeps the current tooltip and still succeeds; an empty string replaces it.
  if (text) tray_->tooltip = *text;
  return {};
}

// --- the desktop opener ---

std::expected<void, ShellError> DesktopOpener::open_url(std::string_view url) { return platform::open_uri_default(url); }
std::expected<void, ShellError> DesktopOpener::open_path(const std::filesystem::path& path) {
  return platform::open_default(path);
}
std::expected<void, ShellError> DesktopOpener::reveal_path(const std::filesystem::path& path) {
  return platform::reveal(path);
}

// --- what a window-less run does not have ---

void NoDialog::open_file_dialog(OpenDialogOptions, std::function<void(DialogResult)> done) {
  // `done` runs before this call returns, on the caller's thread. The check matters because
  // calling an empty `std::function` throws.
  if (done) done(std::unexpected(text_));
}

void NoUpdater::updater_check(std::function<void(UpdateCheckResult)> done) {
  if (done) done(std::unexpected(text_));
}

void NoUpdater::updater_download_and_install(std::function<void(UpdateInstallResult)> done) {
  if (done) done(std::unexpected(text_));
}

// --- the process ---

void HeadlessProcess::set_exit_handler(ExitHandler handler) {
  Lock l(m_);
  exit_handler_ = std::move(handler);
}

void HeadlessProcess::exit(int code) {
  ExitHandler handler;
  {
    Lock l(m_);
    handler = exit_handler_;
  }
  // Called unlocked, as in `SinkEvents::emit`. Without a handler the code is dropped and the call
  // simply returns.
  if (handler) handler(code);
}

// --- the bundle ---

HeadlessShell::HeadlessShell(std::filesystem::path data_dir, std::vector<std::string> args, Options options)
    : windows(options.window ? std::nullopt : std::optional<ShellError>(options.missing)),
      tray(options.window ? std::nullopt : std::optional<ShellError>(options.missing)),
      dialog(options.no_dialog),
      updater(options.no_updater),
      process(std::move(data_dir), std::move(args)),
      opener_(options.opener ? options.opener : &desktop) {}

Facilities HeadlessShell::facilities() {
  // Positional, so the order must match the fields of `Facilities`; the null is `notifier`. The
  // pointers lead into this object, which must outlive their users.
  return Facilities{&events, &windows, &tray, opener_, &dialog, &autostart, &updater, &process, nullptr, &wallpaper, &capture,
                    &media};
}

}  // namespace qm::shell
