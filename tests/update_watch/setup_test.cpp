// Setup starts the watcher on the shell's notifier; the exit step stops it.
#include <gtest/gtest.h>

#include <chrono>

#include "error_log/testing.hpp"
#include "key_store/key_store.hpp"
#include "lib/lib.hpp"
#include "platform/secret_service.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"
#include "update_watch/update_watch.hpp"

using namespace qm;

TEST(UpdateWatchSetup, SetupStartsTheWatcherAndExitStopsIt) {
  error_log::testing::reset();
  // Keeps the test's secrets in memory. The backend, the key cache and the error log are global to
  // the process, so the end of the test puts each of them back for the tests that follow.
  key_store::set_backend_for_tests(std::make_shared<platform::MemorySecretBackend>());
  key_store::reset_cache_for_tests();
  test::TempDir dir;
  test::FakeShell shell(dir.path() / "data");
  AppHandle app(shell);
  ASSERT_TRUE(lib::setup(app).has_value());
  ASSERT_TRUE(lib::wait_until_started(app, std::chrono::seconds(10)));
  EXPECT_EQ(&app.notifier(), &shell.notifier);
  auto watcher = app.try_state<update_watch::Watcher>();
  ASSERT_TRUE(watcher);
  EXPECT_EQ(watcher->checks(), 0u);  // the first check waits 60 s
  // Exit comes while the first wait is still pending; the count staying at 0 shows that the wait
  // is cut short without running a check.
  lib::on_run_event(app, lib::RunEvent::Exit);
  EXPECT_EQ(watcher->checks(), 0u);
  key_store::set_backend_for_tests(nullptr);
  key_store::reset_cache_for_tests();
  error_log::testing::reset();
}
