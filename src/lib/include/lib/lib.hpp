#pragma once
// The start of the process and the application's own handlers: the start
// function, setup, the exit step, and the handlers of the tray, the second
// start and window events that decide when the main window shows and when
// the process ends.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/handle.hpp"
#include "config/config.hpp"
#include "shell/shell.hpp"
#include "window_state/window_state.hpp"

namespace qm::shell::gtk {
class GtkShell;
}

namespace qm::lib {

// Exit code when the configuration cannot be built (or its thread started).
inline constexpr int EXIT_CONFIG_FAILED = 101;

// The tray icon's identifier, tooltip and menu.
inline constexpr std::string_view TRAY_ID = "main";
inline constexpr std::string_view TRAY_TOOLTIP = "Quillmarsh";
inline constexpr std::string_view MENU_OPEN = "open";
inline constexpr std::string_view MENU_QUIT = "quit";
inline constexpr std::string_view MENU_OPEN_TEXT = "Open Quillmarsh";
inline constexpr std::string_view MENU_QUIT_TEXT = "Quit";

// The argument of the login entry: the main window stays hidden.
inline constexpr std::string_view BACKGROUND_ARG = "--background";

// Runs the desktop application: registers the shell's facilities and the
// handlers, builds the configuration, builds the application and runs its
// event loop. Returns the process's exit code when the loop ends.
int run(int argc, char** argv);

// For tests and benchmarks of the real window, on the main thread with the
// shell: `before_run` once it is built and before its window is (scripts that
// observe the page from its start are added there), `after_setup` once setup
// has run.
struct RunHooks {
  std::function<void(shell::gtk::GtkShell&)> before_run;
  std::function<void(shell::gtk::GtkShell&)> after_setup;
};
int run_with(int argc, char** argv, const RunHooks& hooks);

// Builds the application context on a thread of its own with an 8 MiB
// stack. A thread that cannot start ends the process with "unable to create
// thread with 8MiB stack"; a context that cannot be built ends it with exit
// code 101.
config::Context build_context_or_exit();

// Starts the task runtime, opens the database, creates the managed state,
// turns the error log on and shows the main window unless the process was
// started with "--background"; every managed item exists when it returns.
// After the window's first paint (at once when it stays hidden), a thread
// of its own starts the background work in order, off the GTK thread: the
// Steam API key cache, the tray, start at login, the watchers and tasks. A
// failure there stops the process as a failed setup would. Each step is
// declared beside what it starts later and the exit step that ends what it
// started (src/lib/setup.cpp). The error's text when start-up cannot go on.
std::expected<void, std::string> setup(AppHandle& app);

// Waits until the background work of `app`'s setup has been started (for
// tests); false when it was not within `limit`.
bool wait_until_started(AppHandle& app, std::chrono::milliseconds limit);

enum class RunEvent { Ready, ExitRequested, Exit };

// Exit: the background starts end (the one running finishes), then the
// exit steps of the steps that ran, bottom to top (the application's tasks
// are stopped and joined, the child reaper, then the task runtime). Every
// other event is ignored.
void on_run_event(AppHandle& app, RunEvent event);

// Shows, unminimizes and focuses the main window (each failure ignored).
void show_main_window(AppHandle& app);

// A second start of the program: shows the main window.
void on_second_instance(AppHandle& app, std::vector<std::string> args, std::string cwd);

// Creates the tray icon "main" with its menu "open" and "quit".
std::expected<void, shell::ShellError> build_tray(AppHandle& app);

void on_tray_menu_event(AppHandle& app, std::string_view item_id);
void on_tray_icon_event(AppHandle& app, const shell::TrayIconEvent& event);

enum class WindowEvent {
  Moved,
  Resized,
  CloseRequested,
  Focused,
  ScaleFactorChanged,
  ThemeChanged,
  DragDrop,
  Destroyed,
};

enum class CloseDecision { Proceed, Prevent };

// Moves and resizes schedule a debounced save of the window state; a close
// request of the main window hides it instead while update notifications
// are on (or unreadable). The result matters only for `CloseRequested`.
CloseDecision on_window_event(AppHandle& app, const std::shared_ptr<window_state::Window>& window,
                              WindowEvent event);

}  // namespace qm::lib
