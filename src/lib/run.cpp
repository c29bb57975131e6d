/*
 * Assembles the process in dependency order and then hands the main thread to the GTK loop. The
 * single-instance claim comes first, so a start that is taken over returns 0 before any
 * configuration is built. The configuration then feeds the window-state store and the shell, the
 * shell's facilities feed the AppHandle, and page calls and window handlers are attached to both.
 * Setup runs from inside gtk.run, and the exit steps are reached through its last callback.
 */
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "lib/lib.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/page_calls.hpp"
#include "single_instance/single_instance.hpp"
#include "updater/updater.hpp"
#include "window_state/window_state.hpp"

namespace qm::lib {

namespace fs = std::filesystem;

namespace {

// The application once built. It lives until the process ends: the exit
// steps have stopped its tasks and the runtime by then, and the GTK objects
// are left to the end of the process.
struct Application {
  // `app` is built from the shell's facilities and `calls` receives a pointer to `app`, so they
  // are created in this order.
  std::unique_ptr<shell::gtk::GtkShell> shell;
  std::unique_ptr<AppHandle> app;
  std::unique_ptr<shell::PageCalls> calls;
};

// What `run` registers before the configuration exists.
struct Builder {
  // Held by run_with's local Builder, so the claim lasts as long as the event loop runs.
  std::unique_ptr<single_instance::Listener> instance;
  // A shared slot that stays null until the AppHandle exists. The second-start callback is
  // registered earlier and holds its own reference to the slot.
  std::shared_ptr<AppHandle*> second_start_target = std::make_shared<AppHandle*>(nullptr);
  // Empty when the executable can't be determined; run_with then sets no updater.
  std::optional<fs::path> executable;
  std::function<std::expected<void, std::string>(AppHandle&)> setup;
  std::function<CloseDecision(AppHandle&, const std::shared_ptr<window_state::Window>&, WindowEvent)> window_events;
  std::function<void(commands::Invoke)> commands;
};

std::string working_folder() {
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  // A working folder that can't be read, for example a deleted one, becomes an empty string and
  // doesn't stop the start.
  return ec ? std::string() : cwd.string();
}

// False when a running instance took over this start.
bool register_single_instance(Builder& b, const std::vector<std::string>& args) {
  auto target = b.second_start_target;
  auto claim = single_instance::claim(
      single_instance::Options{}, args, working_folder(),
      [target](std::vector<std::string> second_args, std::string cwd) {
        // A second start that arrives while the slot is still null is dropped.
        if (*target) on_second_instance(**target, std::move(second_args), std::move(cwd));
      },
      shell::gtk::post_to_main_loop);
  // There are two levels of result: an error means the claim itself could not be made, and the
  // program goes on without it; a null listener means another instance has this start.
  if (!claim) {
    std::fprintf(stderr, "single instance unavailable: %s\n", claim.error().message.c_str());
    return true;
  }
  if (!*claim) return false;
  b.instance = std::move(*claim);
  return true;
}

void register_self_updater(Builder& b) {
  if (auto exe = updater::current_executable()) b.executable = std::move(*exe);
}

void register_window_state(const config::Config& c) {
  // The folder name comes from the configuration's identifier, so this can run only after the
  // context is built.
  const fs::path folder = fs::path(g_get_user_data_dir()) / c.identity.identifier;
  window_state::install(std::make_shared<window_state::Persistence>(folder / window_state::STORE_FILE));
}

}  // namespace

int run(int argc, char** argv) { return run_with(argc, argv, {}); }

int run_with(int argc, char** argv, const RunHooks& hooks) {
  const std::vector<std::string> args(argv, argv + argc);
  Builder builder;

  if (!register_single_instance(builder, args)) return 0;
  register_self_updater(builder);

  builder.setup = setup;
  builder.window_events = on_window_event;
  builder.commands = commands::handle_page_call;

  // Never deleted, like the Application below, so whatever was given *context can use it until the
  // process ends.
  auto* context = new config::Context(build_context_or_exit());
  register_window_state(context->config);

  auto* built = new Application{};
  built->shell = std::make_unique<shell::gtk::GtkShell>(*context, argc, argv);
  if (auto e = built->shell->init_error()) {
    std::fprintf(stderr, "error while running quillmarsh: %s\n", e->c_str());
    std::exit(EXIT_CONFIG_FAILED);
  }
  auto& gtk = *built->shell;
  built->app = std::make_unique<AppHandle>(gtk.facilities());
  AppHandle& app = *built->app;
  built->calls = std::make_unique<shell::PageCalls>(gtk.facilities(), *context, &app, builder.commands);
  gtk.set_page_calls(built->calls.get());
  auto window_events = builder.window_events;
  gtk.set_window_handlers(shell::gtk::WindowHandlers{
      [&app, window_events](const std::shared_ptr<window_state::Window>& w) {
        // The shell's close handler expects a bool, where true keeps the window open.
        return window_events(app, w, WindowEvent::CloseRequested) == CloseDecision::Prevent;
      },
      [&app, window_events](const std::shared_ptr<window_state::Window>& w) {
        // Moved stands for any geometry change, since on_window_event treats Moved and Resized
        // alike; the decision it returns has no use here.
        window_events(app, w, WindowEvent::Moved);
      },
  });
  if (builder.executable)
    gtk.set_updater(std::make_shared<updater::Updater>(updater::settings_from(context->config, *builder.executable)));
  *builder.second_start_target = &app;

  auto setup_step = builder.setup;
  if (hooks.before_run) hooks.before_run(gtk);
  // The callbacks capture locals by reference, which works because gtk.run returns only when the
  // loop has ended.
  return gtk.run(
      [&](shell::gtk::GtkShell& s) -> std::expected<void, std::string> {
        // A failed setup hands its error text to the shell and skips the after_setup hook.
        if (auto r = setup_step(app); !r) return r;
        if (hooks.after_setup) hooks.after_setup(s);
        return {};
      },
      [&app] { on_run_event(app, RunEvent::Exit); });
}

}  // namespace qm::lib
