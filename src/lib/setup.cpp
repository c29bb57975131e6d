#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "account/account.hpp"
#include "auth/api_key.hpp"
#include "commands/settings_commands.hpp"
#include "core/identity.hpp"
#include "db/db.hpp"
#include "error_log/error_log.hpp"
#include "key_store/key_store.hpp"
#include "play_sync/play_sync.hpp"
#include "lib/lib.hpp"
#include "platform/notifier.hpp"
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

using Step = std::expected<void, std::string> (*)(Setup&);

std::expected<void, std::string> open_database(Setup& s) {
  auto dir = s.app.shell().app_data_dir();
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
  error_log::init(s.app, logs, identity->client_id);
  return {};
}

std::expected<void, std::string> manage_database(Setup& s) {
  s.app.manage(s.db);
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
  const auto args = s.app.shell().args();
  if (std::find(args.begin(), args.end(), BACKGROUND_ARG) == args.end()) show_main_window(s.app);
  return {};
}

// Desktop notifications, reachable as managed state.
std::expected<void, std::string> notifier(Setup& s) {
  s.app.manage<platform::Notifier>(std::make_shared<platform::LibnotifyNotifier>(std::string(APP_IDENTIFIER)));
  return {};
}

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

constexpr Step SETUP_STEPS[] = {
    open_database,
    start_error_log,
    manage_database,
    store_api_key_again,
    tray,
    launch_at_login,
    main_window,
    notifier,
    update_watcher,
    start_play_sync,
    manage_pending_sign_in,
    seed_account_features,
    start_account_refresh,
};

using ExitStep = void (*)(AppHandle&);

// The subsystems that need stopping at exit, each paired with its setup step.
void stop_notifier(AppHandle& app) {
  if (auto n = std::dynamic_pointer_cast<platform::LibnotifyNotifier>(app.try_state<platform::Notifier>())) n->stop();
}

// The subsystems that need stopping at exit, each paired with its setup step.
constexpr ExitStep EXIT_STEPS[] = {
    stop_account_refresh,
    stop_play_sync,
    update_watch::stop,
    stop_notifier,
};

struct ContextJob {
  std::optional<std::expected<config::Context, config::ConfigError>> result;
};

}  // namespace

std::expected<void, std::string> setup(AppHandle& app) {
  Setup s{app, {}, nullptr};
  for (Step step : SETUP_STEPS) {
    if (auto r = step(s); !r) return r;
  }
  return {};
}

void on_run_event(AppHandle& app, RunEvent event) {
  if (event != RunEvent::Exit) return;
  for (ExitStep step : EXIT_STEPS) step(app);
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
