#pragma once
// The desktop window shell on GTK 3 and WebKitGTK: the main window with the
// embedded page served under quillmarsh://localhost/, the page's calls and
// their answers over that same scheme (see PAGE_CALL_PATH), window-state persistence of the main window, the tray (a
// StatusNotifierItem), start at login (an XDG autostart entry), the system
// opener, the file dialog and the self-updater.
//
// Linked only into the executable. Every GUI call is made on the thread that
// builds the shell and runs `run`; calls from other threads are handed over
// to its loop and wait for the answer. When the loop has ended (before
// `at_exit`), such calls fail at once and work queued for the loop is dropped.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "shell/page_calls.hpp"
#include "shell/shell.hpp"
#include "updater/updater.hpp"
#include "window_state/window_state.hpp"

namespace qm::shell::gtk {

struct WindowHandlers {
  // A close of the window was requested; true keeps it open.
  std::function<bool(const std::shared_ptr<window_state::Window>&)> close_requested;
  // The window moved or changed size.
  std::function<void(const std::shared_ptr<window_state::Window>&)> moved_or_resized;
};

// Queues `job` on the GLib main loop without waiting; callable from any
// thread. The job runs once, on the thread that runs the loop.
void post_to_main_loop(std::function<void()> job);

// The outcome of a script run in the page: its value as JSON text.
using ScriptResult = std::expected<std::string, ShellError>;

// The real implementation of every facility of the desktop run: the window,
// the tray, events, the opener (GIO and the file manager), the file dialog,
// start at login, the self-updater and the process; it also owns the desktop
// notifier (libnotify), stopped when `run` ends, and the reader of the
// desktop's wallpaper setting, the capture of the primary monitor and the
// media players on the session bus (MPRIS).
class GtkShell final : public Events,
                       public Windows,
                       public Tray,
                       public Opener,
                       public Dialog,
                       public Autostart,
                       public Updater,
                       public Process {
 public:
  // Initialises GTK with the process's arguments; `context` must outlive the
  // shell. Without a display the shell is unusable: see `init_error`.
  GtkShell(const config::Context& context, int argc, char** argv);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Every facility, for the application handle and the page calls.
  Facilities facilities();

  // Why GTK could not start (no display); none when it did.
  std::optional<std::string> init_error() const;

  // Where the page's calls go; set before `run`.
  void set_page_calls(PageCalls* calls);
  void set_window_handlers(WindowHandlers handlers);
  // The self-updater behind the page's update calls; none: they fail.
  void set_updater(std::shared_ptr<updater::Updater> updater);

  // Creates the configured main window (hidden; the installed window-state
  // persistence restores its geometry) with the page, calls `setup` once,
  // then runs the event loop until `exit`. After the loop: `at_exit`, the
  // window-state save, and the restart when one was asked for. Returns the
  // exit code; a failed setup ends at once with its error's text on
  // standard error and exit code 1.
  int run(const std::function<std::expected<void, std::string>(GtkShell&)>& setup,
          const std::function<void()>& at_exit = {});

  // The main window as the window-state persistence sees it (null before `run`).
  std::shared_ptr<window_state::Window> window_handle(std::string_view label);

  // Runs `script` in the main window's page once the page has loaded (at
  // once when it has); `done` gets the value as JSON text. Main loop only.
  void evaluate_when_loaded(std::string script, std::function<void(ScriptResult)> done);

  // A script that runs at the start of every document of the main window,
  // sub-frames' too, before the page's own (tests and benches observe the
  // page through it); added before `run`.
  void add_document_start_script(std::string script);

  void emit(std::string_view event, const Json& payload) override;
  std::expected<std::filesystem::path, ShellError> app_data_dir() override;
  std::expected<void, ShellError> show_window(std::string_view label) override;
  std::expected<void, ShellError> hide_window(std::string_view label) override;
  std::expected<void, ShellError> unminimize_window(std::string_view label) override;
  std::expected<void, ShellError> focus_window(std::string_view label) override;
  bool window_exists(std::string_view label) override;
  std::expected<void, ShellError> set_fullscreen(std::string_view label, bool fullscreen) override;
  std::expected<void, ShellError> set_always_on_top(std::string_view label, bool on_top) override;
  std::expected<bool, ShellError> is_fullscreen(std::string_view label) override;
  std::expected<bool, ShellError> is_visible(std::string_view label) override;
  std::expected<bool, ShellError> is_minimized(std::string_view label) override;
  std::expected<bool, ShellError> is_focused(std::string_view label) override;
  void after_first_paint(std::function<void()> job) override;
  void exit(int code) override;
  void restart() override;
  std::expected<void, ShellError> create_tray(TraySpec spec) override;
  std::expected<void, ShellError> set_tray_tooltip(std::string_view tray_id, std::optional<std::string> text) override;
  std::expected<bool, ShellError> autostart_is_enabled() override;
  std::expected<void, ShellError> autostart_enable() override;
  std::expected<void, ShellError> autostart_disable() override;
  std::expected<void, ShellError> open_url(std::string_view url) override;
  std::expected<void, ShellError> open_path(const std::filesystem::path& path) override;
  std::expected<void, ShellError> reveal_path(const std::filesystem::path& path) override;
  void open_file_dialog(OpenDialogOptions options, std::function<void(DialogResult)> done) override;
  void updater_check(std::function<void(UpdateCheckResult)> done) override;
  void updater_download_and_install(std::function<void(UpdateInstallResult)> done) override;
  std::vector<std::string> args() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::shell::gtk
