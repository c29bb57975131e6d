// Setup against a recording shell, a real database folder and an in-memory
// credential store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/runtime.hpp"

#include "account/account.hpp"
#include "core/endpoints.hpp"
#include "db/db.hpp"
#include "error_log/testing.hpp"
#include "key_store/key_store.hpp"
#include "lighting/handle.hpp"
#include "lighting/manager.hpp"
#include "lib/lib.hpp"
#include "lighting/handle.hpp"
#include "platform/secret_service.hpp"
#include "play_sync/play_sync.hpp"
#include "remote/service.hpp"
#include "settings/settings.hpp"
#include "support/fake_hestmoor.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
namespace fs = std::filesystem;

namespace {

struct SetupFixture : ::testing::Test {
  test::TempDir dir;
  fs::path data = dir.path() / "data" / "dev.hestmoor.quillmarsh";
  test::FakeShell shell{data};
  AppHandle app{shell};
  std::shared_ptr<platform::MemorySecretBackend> secrets = std::make_shared<platform::MemorySecretBackend>();

  SetupFixture() {
    error_log::testing::reset();
    key_store::set_backend_for_tests(secrets);
    key_store::reset_cache_for_tests();
  }
  ~SetupFixture() override {
    lib::on_run_event(app, lib::RunEvent::Exit);  // stops the background tasks setup started
    error_log::testing::reset();
    key_store::set_backend_for_tests(nullptr);
    key_store::reset_cache_for_tests();
  }

  // Setup, and the background work it starts after the first paint.
  ::testing::AssertionResult start(AppHandle& a) {
    auto r = lib::setup(a);
    if (!r) return ::testing::AssertionFailure() << r.error();
    if (!lib::wait_until_started(a, std::chrono::seconds(10))) return ::testing::AssertionFailure() << "not started";
    return ::testing::AssertionSuccess();
  }

  // Writes settings into the database before the program starts.
  void preset(std::initializer_list<std::pair<const char*, const char*>> values) {
    fs::create_directories(data);
    auto conn = db::open(data);
    ASSERT_TRUE(conn.has_value());
    db::Db d(std::move(*conn));
    for (auto [k, v] : values) ASSERT_TRUE(settings::put(d, k, v, 0).has_value());
  }
};

TEST_F(SetupFixture, FreshStartCreatesTheDataAndShowsTheWindow) {
  ASSERT_TRUE(start(app));
  EXPECT_TRUE(fs::exists(data / "quillmarsh.db"));
  EXPECT_TRUE(fs::is_directory(data / "logs"));
  auto db = app.try_state<db::Db>();
  ASSERT_TRUE(db);
  auto identity = db::ensure_client_identity(*db);
  ASSERT_TRUE(identity.has_value());
  EXPECT_TRUE(identity->crowdsource_opt_out);

  auto tray = shell.tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->id, "main");
  EXPECT_EQ(tray->tooltip, "Quillmarsh");
  EXPECT_FALSE(tray->menu_on_left_click);
  ASSERT_EQ(tray->menu.size(), 2u);
  EXPECT_EQ(tray->menu[0].id, "open");
  EXPECT_EQ(tray->menu[0].text, "Open Quillmarsh");
  EXPECT_EQ(tray->menu[1].id, "quit");
  EXPECT_EQ(tray->menu[1].text, "Quit");
  EXPECT_TRUE(tray->menu[0].enabled && tray->menu[1].enabled);

  EXPECT_EQ(shell.window_calls(), (std::vector<std::string>{"show:main", "unminimize:main", "focus:main"}));
  EXPECT_FALSE(*shell.autostart_is_enabled());

  // The remote service's record is managed, empty: with `remote_enabled` off no server starts.
  auto remote = remote::try_state(app);
  ASSERT_TRUE(remote);
  EXPECT_FALSE(remote->running.lock()->has_value());
  EXPECT_FALSE((*remote->pending->lock())->has_value());
  EXPECT_EQ(remote->connected->load(), 0u);
  EXPECT_TRUE(remote->options().content.achievements);  // a started server runs the achievements feed
}

// Until a manager takes the channel's receiving end, the lighting handle
// answers the empty state and drops what is posted, also a feature change's
// reload.
TEST_F(SetupFixture, TheLightingHandleIsManagedWithAnEmptyState) {
  ASSERT_TRUE(lib::setup(app).has_value());
  auto handle = lighting::manager::try_handle(app);
  ASSERT_TRUE(handle);
  EXPECT_EQ(lighting::manager::snapshot(*handle->state), lighting::LightingState{});
  lighting::manager::send(*handle, lighting::LightingMsg::Reload{});
  auto listener = app.try_state<account::FeaturesChanged>();
  ASSERT_TRUE(listener && listener->notify);
  listener->notify();
}

TEST_F(SetupFixture, BackgroundStartKeepsTheWindowHiddenButBuildsEverything) {
  shell.set_args({"/usr/bin/quillmarsh", "--background"});
  ASSERT_TRUE(start(app));
  EXPECT_TRUE(shell.window_calls().empty());
  EXPECT_FALSE(*shell.is_visible("main"));
  EXPECT_TRUE(shell.tray().has_value());
  EXPECT_TRUE(app.try_state<db::Db>());
}

TEST_F(SetupFixture, DatabaseThatCannotOpenFailsBeforeTheTray) {
  fs::create_directories(data);
  test::write_file(data / "quillmarsh.db", std::string(4096, 'x'));
  auto r = lib::setup(app);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("sqlite: ")) << r.error();
  EXPECT_FALSE(shell.tray().has_value());
  EXPECT_FALSE(app.try_state<db::Db>());
  EXPECT_TRUE(shell.window_calls().empty());
}

TEST_F(SetupFixture, DataFolderFailuresStopSetup) {
  test::FakeShell no_folder;  // the shell cannot resolve a folder
  AppHandle other(no_folder);
  EXPECT_FALSE(lib::setup(other).has_value());

  // A file where the folder should be.
  fs::create_directories(data.parent_path());
  test::write_file(data, "not a folder");
  auto r = lib::setup(app);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("io: ")) << r.error();
}

// The tray is built after the first paint; should it fail, the process
// stops as a failed setup stops it.
TEST_F(SetupFixture, TrayFailureStopsTheProcess) {
  shell.set_fail_tray(true);
  ASSERT_TRUE(start(app));
  EXPECT_EQ(shell.exit_code(), 1);
  EXPECT_FALSE(shell.tray().has_value());
}

TEST_F(SetupFixture, LaunchAtLoginFollowsTheSetting) {
  preset({{"launch_at_login", "1"}});
  ASSERT_TRUE(start(app));
  EXPECT_TRUE(*shell.autostart_is_enabled());
}

TEST_F(SetupFixture, LaunchAtLoginOffRemovesAnEntry) {
  ASSERT_TRUE(shell.autostart_enable().has_value());
  preset({{"launch_at_login", "0"}});
  ASSERT_TRUE(start(app));
  EXPECT_FALSE(*shell.autostart_is_enabled());
}

TEST_F(SetupFixture, StoredApiKeyIsLoadedAndWrittenAgain) {
  secrets->add_item("dev.hestmoor.quillmarsh", "steam-api-key", "old label", "KEY123");
  const auto lookups_before = secrets->lookups();
  ASSERT_TRUE(start(app));
  EXPECT_GT(secrets->lookups(), lookups_before);
  // Written again: the entry now carries the program's own label.
  auto items = secrets->items("dev.hestmoor.quillmarsh", "steam-api-key");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_NE(items[0].label, "old label");
  auto cached = key_store::steam_api_key();
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->value_or(""), "KEY123");
}

TEST_F(SetupFixture, CredentialStoreFailureIsIgnored) {
  secrets->set_failure(platform::SecretStoreError{platform::SecretStoreError::Kind::NoAccess, "locked", {}});
  EXPECT_TRUE(start(app));
  EXPECT_FALSE(shell.exit_code().has_value());
  EXPECT_TRUE(shell.tray().has_value());
}

TEST_F(SetupFixture, AccountFeaturesAreSeededFromTheCacheOnlyWithATokenAndTheRefreshRuns) {
  test::FakeHestmoor api;
  api.set_account("tok", "7", {"lighting", "fresh"});
  auto e = endpoints::current();
  e.hestmoor_api = api.base_url();
  endpoints::set(e);
  preset({{"account_features", R"({"steamId":"7","features":["lighting"]})"}});

  // No token: the cached list is not taken.
  account::reset_for_tests();
  ASSERT_TRUE(account::set_enabled_features({"x"}));
  ASSERT_TRUE(start(app));
  EXPECT_TRUE(app.try_state<account::PendingSignIn>());
  EXPECT_FALSE(app.try_state<account::PendingSignIn>()->get());
  EXPECT_FALSE(account::set_enabled_features({}));
  lib::on_run_event(app, lib::RunEvent::Exit);
  EXPECT_EQ(api.requests().size(), 0u);

  // With a token: the cached list is seeded, then the refresh task reads the account at once.
  ASSERT_TRUE(key_store::set("device-token", "tok"));
  test::FakeShell shell2{data};
  AppHandle app2{shell2};
  ASSERT_TRUE(start(app2));
  EXPECT_TRUE(app2.try_state<play_sync::BackgroundTask>());
  auto task = app2.try_state<account::RefreshTask>();
  ASSERT_TRUE(task);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (task->runs() < 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  lib::on_run_event(app2, lib::RunEvent::Exit);
  EXPECT_EQ(api.requests("GET", "/quillmarsh/account").size(), 1u);
  EXPECT_FALSE(account::set_enabled_features({"lighting", "fresh"}));  // the refresh stored the new list
  endpoints::reset();
}

// Setup makes every managed item before it returns; the background work
// waits for the window's first paint and then starts, off the setup thread.
TEST_F(SetupFixture, BackgroundWorkStartsAfterTheFirstPaintAndManagedStateIsThereBefore) {
  shell.hold_first_paint();
  ASSERT_TRUE(lib::setup(app).has_value());
  EXPECT_TRUE(app.try_state<db::Db>());
  EXPECT_TRUE(app.try_state<account::PendingSignIn>());
  EXPECT_EQ(shell.window_calls(), (std::vector<std::string>{"show:main", "unminimize:main", "focus:main"}));
  EXPECT_FALSE(lib::wait_until_started(app, std::chrono::milliseconds(50)));
  EXPECT_FALSE(shell.tray().has_value());
  EXPECT_FALSE(app.try_state<play_sync::BackgroundTask>());
  EXPECT_FALSE(app.try_state<account::RefreshTask>());

  shell.paint();
  ASSERT_TRUE(lib::wait_until_started(app, std::chrono::seconds(10)));
  EXPECT_TRUE(shell.tray().has_value());
  EXPECT_TRUE(app.try_state<play_sync::BackgroundTask>());
  EXPECT_TRUE(app.try_state<account::RefreshTask>());
}

// An exit before the first paint ends cleanly; nothing starts afterwards.
TEST_F(SetupFixture, ExitBeforeTheFirstPaintStartsNothing) {
  shell.hold_first_paint();
  ASSERT_TRUE(lib::setup(app).has_value());
  lib::on_run_event(app, lib::RunEvent::Exit);
  shell.paint();
  EXPECT_FALSE(lib::wait_until_started(app, std::chrono::milliseconds(100)));
  EXPECT_FALSE(shell.tray().has_value());
  EXPECT_FALSE(app.try_state<play_sync::BackgroundTask>());
}

TEST(RunEvent, EveryEventIsHarmless) {
  test::FakeShell shell;
  AppHandle app(shell);
  for (auto e : {lib::RunEvent::Ready, lib::RunEvent::ExitRequested, lib::RunEvent::Exit}) lib::on_run_event(app, e);
  EXPECT_FALSE(shell.exit_code().has_value());
}

// Last in this file: the exit steps shut the process-wide runtime down.
TEST_F(SetupFixture, ExitStopsAndJoinsTheApplicationsTasksThenTheRuntime) {
  ASSERT_TRUE(start(app));
  std::atomic<bool> saw_stop{false};
  ASSERT_TRUE(app.tasks().start("test", [&](std::stop_token st) {
    while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    saw_stop = true;
  }));
  const auto runtime_stop = runtime::global().stop_token();
  lib::on_run_event(app, lib::RunEvent::ExitRequested);
  EXPECT_EQ(app.tasks().running(), 2u);  // this one and the PS-button watcher
  lib::on_run_event(app, lib::RunEvent::Exit);
  EXPECT_TRUE(saw_stop);  // joined before the exit returned
  EXPECT_EQ(app.tasks().running(), 0u);
  EXPECT_FALSE(app.tasks().start("late", [](std::stop_token) {}));
  EXPECT_TRUE(runtime_stop.stop_requested());
  lib::on_run_event(app, lib::RunEvent::Exit);  // a second exit has nothing left to do
}

TEST_F(SetupFixture, LightingManagerRunsFromSetupAndStopsAtExit) {
  ASSERT_TRUE(lib::setup(app).has_value());
  auto handle = lighting::manager::try_handle(app);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(app.try_state<lighting::manager::Service>());
  // The manager turns: a preview posted through the handle is published.
  lighting::manager::send(app, lighting::LightingMsg::Preview{{lighting::Effect::Static, {"#123456"}, 100, std::nullopt}});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (lighting::manager::snapshot(*handle->state).active != "preview" && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(lighting::manager::snapshot(*handle->state).color, "#123456");
  const auto t0 = std::chrono::steady_clock::now();
  lib::on_run_event(app, lib::RunEvent::Exit);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4)) << "the manager answered at once";
}

}  // namespace

