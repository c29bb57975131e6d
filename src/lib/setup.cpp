#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>
#include <optional>
#include <system_error>
#include <thread>

#include "account/account.hpp"
#include "auth/api_key.hpp"
#include "core/runtime.hpp"
#include "core/identity.hpp"
#include "settings/commands.hpp"
#include "db/db.hpp"
#include "error_log/error_log.hpp"
#include "error_report/error_report.hpp"
#include "key_store/key_store.hpp"
#include "lighting/backend.hpp"
#include "lighting/factory.hpp"
#include "lighting/handle.hpp"
#include "lighting/manager.hpp"
#include "play_sync/play_sync.hpp"
#include "polls/watcher.hpp"
#include "ps_button/ps_button.hpp"
#include "remote/content.hpp"
#include "remote/service.hpp"
#include "lib/lib.hpp"
#include "platform/spawn.hpp"
#include "settings/settings.hpp"
#include "update_watch/update_watch.hpp"

namespace qm::lib {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t CONFIG_STACK_BYTES = 8u << 20;

struct Setup {
  AppHandle& app;
  fs::path data_dir;
  std::shared_ptr<db::Db> db;
};


std::expected<void, std::string> open_database(Setup& s) {
  auto dir = s.app.process().app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  s.data_dir = std::move(*dir);
  std::error_code ec;
  fs::create_directories(s.data_dir, ec);
  if (ec) return std::unexpected(db::DbError::io(ec.message()).text());
  auto conn = db::open(s.data_dir);
  if (!conn) return std::unexpected(conn.error().text());
  s.db = std::make_shared<db::Db>(std::move(*conn));
  return {};
}

std::expected<void, std::string> start_error_log(Setup& s) {
  auto identity = db::ensure_client_identity(*s.db);
  if (!identity) return {};
  const fs::path logs = s.data_dir / "logs";
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) return {};
  error_log::init(logs, identity->client_id, error_report::uploader(s.app));
  return {};
}

std::expected<void, std::string> manage_database(Setup& s) {
  s.app.manage(s.db);
  return {};
}

// The first screen asks for the key's status at once, and the credential
// store is slow to answer a first read: that read starts here, on the
// blocking pool, and leaves the key in the cache the status is read from.
std::expected<void, std::string> read_api_key_ahead(Setup&) {
  runtime::global().spawn_blocking([] { (void)key_store::steam_api_key(); });
  return {};
}

std::expected<void, std::string> store_api_key_again(Setup&) {
  auto key = key_store::steam_api_key();
  if (key && *key) (void)auth::store_api_key(**key);
  return {};
}

std::expected<void, std::string> tray(Setup& s) { return build_tray(s.app); }

std::expected<void, std::string> launch_at_login(Setup& s) {
  const bool wanted = settings::read_bool(*s.db, "launch_at_login", false).value_or(false);
  commands::apply_launch_at_login(s.app, wanted);
  return {};
}

std::expected<void, std::string> main_window(Setup& s) {
  const auto args = s.app.process().args();
  if (std::find(args.begin(), args.end(), BACKGROUND_ARG) == args.end()) show_main_window(s.app);
  return {};
}

// ---- what is started here and ended at exit ----

std::expected<void, std::string> start_runtime(Setup&) {
  runtime::global().ensure_running();
  return {};
}
void stop_runtime(AppHandle&) { runtime::global().shutdown(); }

void stop_reaping(AppHandle&) { platform::stop_reaping(); }
void stop_app_tasks(AppHandle& app) { app.tasks().stop_all(); }

using SetupFn = std::expected<void, std::string> (*)(Setup&);
using ExitFn = void (*)(AppHandle&);

std::expected<void, std::string> update_watcher(Setup& s) {
  update_watch::run(s.app);
  return {};
}

std::expected<void, std::string> start_play_sync(Setup& s) {
  auto task = std::make_shared<play_sync::BackgroundTask>(s.app);
  if (s.app.manage(task)) task->start();
  return {};
}

void stop_play_sync(AppHandle& app) {
  if (auto task = app.try_state<play_sync::BackgroundTask>()) task->stop();
}

// An application task: the "application tasks" exit step stops and joins it.
// A thread that cannot start leaves the PS button doing nothing in this run.
std::expected<void, std::string> start_ps_button(Setup& s) {
  (void)ps_button::spawn_thread(s.app);
  return {};
}

std::expected<void, std::string> manage_pending_sign_in(Setup& s) {
  s.app.manage(std::make_shared<account::PendingSignIn>());
  return {};
}

std::expected<void, std::string> seed_account_features(Setup& s) {
  std::vector<std::string> features;
  if (account::device_token()) {
    if (auto cached = account::load_cached(*s.db)) features = std::move(cached->features);
  }
  (void)account::set_enabled_features(std::move(features));
  return {};
}

std::expected<void, std::string> start_account_refresh(Setup& s) {
  auto task = std::make_shared<account::RefreshTask>(s.app);
  if (s.app.manage(task)) task->start();
  return {};
}

void stop_account_refresh(AppHandle& app) {
  if (auto task = app.try_state<account::RefreshTask>()) task->stop();
}

std::expected<void, std::string> start_poll_watcher(Setup& s) {
  polls::start_watcher(s.app);
  return {};
}

// The lighting manager on its thread, then its handle (its published state
// and the sender of its channel); a change of the account's features posts
// a reload. The manager opens the device backends through the backend
// factory. It is stopped by "lighting shutdown", further down.
std::expected<void, std::string> manage_lighting(Setup& s) {
  lighting::manager::start(s.app, s.db, lighting::backend_factory());
  auto listener = std::make_shared<account::FeaturesChanged>();
  listener->notify = [&app = s.app] { lighting::manager::send(app, lighting::LightingMsg::Reload{}); };
  s.app.manage(std::move(listener));
  return {};
}

std::expected<void, std::string> manage_remote(Setup& s) {
  remote::Remote::Options options;
  options.content = remote::content_producers(s.app);
  remote::manage(s.app, std::move(options));
  return {};
}

std::expected<void, std::string> start_remote_at_launch(Setup& s) {
  remote::start_if_enabled(s.app);
  return {};
}

// One line per subsystem: what it does in setup, what it starts after the
// first paint, and the exit step that ends what it started (each may be
// none).
//
// - `setup` runs in setup, on the GTK thread, before the event loop takes
//   over: only what the first screen needs and the managed state that
//   commands take (every item of it exists when setup returns).
// - `start` runs after the main window's first paint (at once when the
//   window stays hidden), off the GTK thread, on one thread of its own that
//   takes the steps in table order: background tasks, watchers, caches, the
//   tray. It registers no state that commands take, only the owner of what
//   it starts (for its exit step).
// - `exit`: at exit, the exit steps of the steps that ran run bottom to top.
struct Step {
  std::string_view name;
  SetupFn setup;
  SetupFn start;
  ExitFn exit;
};

constexpr Step STEPS[] = {
    {"runtime", start_runtime, nullptr, stop_runtime},
    {"child processes", nullptr, nullptr, stop_reaping},
    {"database", open_database, nullptr, nullptr},
    {"error log", start_error_log, nullptr, nullptr},
    {"managed database", manage_database, nullptr, nullptr},
    {"api key", read_api_key_ahead, store_api_key_again, nullptr},
    {"tray", nullptr, tray, nullptr},
    {"launch at login", nullptr, launch_at_login, nullptr},
    {"application tasks", nullptr, nullptr, stop_app_tasks},
    {"main window", main_window, nullptr, nullptr},
    {"update watcher", nullptr, update_watcher, update_watch::stop},
    {"play sync", nullptr, start_play_sync, stop_play_sync},
    {"pending sign-in", manage_pending_sign_in, nullptr, nullptr},
    {"account features", nullptr, seed_account_features, nullptr},
    {"account refresh", nullptr, start_account_refresh, stop_account_refresh},
    {"poll watcher", nullptr, start_poll_watcher, polls::stop_watcher},
    {"ps-button watcher", nullptr, start_ps_button, nullptr},
    {"lighting", manage_lighting, nullptr, nullptr},
    {"remote service", manage_remote, nullptr, remote::on_exit},
    {"remote at launch", nullptr, start_remote_at_launch, nullptr},
    // Exit only, kept last so that it runs first: the lights are released
    // (at most 5 s) before anything set up above it, the remote server
    // included, is stopped.
    {"lighting shutdown", nullptr, nullptr, lighting::manager::stop},
};
constexpr std::size_t STEP_COUNT = std::size(STEPS);

// What one application's setup owes: which steps ran (their exit steps are
// owed) and the thread that starts the background work.
struct Lifetime {
  explicit Lifetime(Setup s) : setup(std::move(s)) {}
  Setup setup;
  std::mutex mutex;
  std::array<bool, STEP_COUNT> ran{};
  bool exited = false;
  std::jthread starting;
  bool started = false;  // every start has run (or failed)
  std::condition_variable started_cv;

  void mark(std::size_t i) {
    std::lock_guard l(mutex);
    ran[i] = true;
  }

  // Runs the start of each step in table order, until a stop is asked for.
  void start_all(const std::stop_token& stop) {
    for (std::size_t i = 0; i < STEP_COUNT && !stop.stop_requested(); ++i) {
      if (!STEPS[i].start) continue;
      mark(i);
      if (auto r = STEPS[i].start(setup); !r && !stop.stop_requested()) {
        // What setup could not do stops the process, as a failed setup would.
        std::fprintf(stderr, "%s\n", r.error().c_str());
        setup.app.process().exit(1);
        break;
      }
    }
    std::lock_guard l(mutex);
    started = true;
    started_cv.notify_all();
  }
};

struct ContextJob {
  std::optional<std::expected<config::Context, config::ConfigError>> result;
};

}  // namespace

std::expected<void, std::string> setup(AppHandle& app) {
  auto lifetime = std::make_shared<Lifetime>(Setup{app, {}, nullptr});
  if (!app.manage(lifetime)) return std::unexpected(std::string("setup has already run"));
  for (std::size_t i = 0; i < STEP_COUNT; ++i) {
    const Step& step = STEPS[i];
    if (!step.setup) {
      // A step with nothing to set up owes its exit step from here on only
      // when it starts nothing later either.
      if (!step.start) lifetime->mark(i);
      continue;
    }
    lifetime->mark(i);
    if (auto r = step.setup(lifetime->setup); !r) return r;
  }
  app.windows().after_first_paint([lifetime] {
    std::lock_guard l(lifetime->mutex);
    if (lifetime->exited) return;
    lifetime->starting = std::jthread([lifetime](std::stop_token stop) { lifetime->start_all(stop); });
  });
  return {};
}

bool wait_until_started(AppHandle& app, std::chrono::milliseconds limit) {
  auto lifetime = app.try_state<Lifetime>();
  if (!lifetime) return false;
  std::unique_lock l(lifetime->mutex);
  return lifetime->started_cv.wait_for(l, limit, [&] { return lifetime->started; });
}

void on_run_event(AppHandle& app, RunEvent event) {
  if (event != RunEvent::Exit) return;
  auto lifetime = app.try_state<Lifetime>();
  if (!lifetime) return;
  std::jthread starting;
  std::array<bool, STEP_COUNT> ran{};
  {
    std::lock_guard l(lifetime->mutex);
    if (lifetime->exited) return;
    lifetime->exited = true;
    starting = std::move(lifetime->starting);
  }
  // The background starts end first: the one running finishes, no other begins.
  if (starting.joinable()) {
    starting.request_stop();
    starting.join();
  }
  {
    std::lock_guard l(lifetime->mutex);
    ran = lifetime->ran;
  }
  for (std::size_t i = STEP_COUNT; i-- > 0;)
    if (ran[i] && STEPS[i].exit) STEPS[i].exit(app);
}

config::Context build_context_or_exit() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    started = pthread_attr_setstacksize(&attr, CONFIG_STACK_BYTES) == 0 &&
              pthread_create(
                           &thread, &attr,
                           [](void* p) -> void* {
                             auto* j = static_cast<ContextJob*>(p);
                             try {
                               j->result = config::build_context();
                             } catch (const std::exception&) {
                               j->result.reset();
                             }
                             return nullptr;
                           },
                           &job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(EXIT_CONFIG_FAILED);
  }
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    if (job.result)
      std::fprintf(stderr, "cannot build the configuration: %s\n", std::string(config::code(job.result->error())).c_str());
    std::exit(EXIT_CONFIG_FAILED);
  }
  return std::move(**job.result);
}

}  // namespace qm::lib
