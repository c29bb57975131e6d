/*
 * Looks commands up in the dispatcher's table to check how each is run, then sends one call
 * through invoke_handler and waits for its answer.
 */
#include <gtest/gtest.h>

#include <future>

#include "commands/dispatcher.hpp"
#include "steam_local/install.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
using namespace qm::commands;

TEST(Registration, OpeningSessionAndInstalledGamesCommandsRunAsTheTableSays) {
  const std::pair<const char*, commands::Run> expected[] = {
      {"open_steam_friend_game", commands::Run::Sync}, {"open_steam_game", commands::Run::Sync},
      {"open_battlenet_game", commands::Run::Sync},    {"open_steam_store_page", commands::Run::Sync},
      {"open_external", commands::Run::Sync},          {"auth_sign_out", commands::Run::Sync},
      {"session_get", commands::Run::Sync},            {"tray_playing_set", commands::Run::Sync},
      {"steam_direct_set", commands::Run::Sync},       {"installed_games_get", commands::Run::Async},
  };
  for (const auto& [name, run] : expected) {
    const Command* c = find(name);
    // Stops the test here when a name is not registered, since c is read next.
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->run, run) << name;
  }
}

TEST(Registration, InstalledGamesWithoutSteamAnswersAnEmptyList) {
  test::TempDir empty;
  steam_local::set_root_override(empty.path());
  test::FakeShell shell;
  AppHandle app(shell);
  // Shared because the responder keeps its own copy and may be called from another thread; a
  // promise alone can be moved but not copied.
  auto p = std::make_shared<std::promise<std::pair<bool, Json>>>();
  auto f = p->get_future();
  Invoke inv{"installed_games_get", Json::object(), "main", &app,
             Responder([p](bool ok, Json v) { p->set_value({ok, std::move(v)}); })};
  ASSERT_TRUE(invoke_handler(inv));
  // The command runs asynchronously, so the wait is bounded: a lost answer fails the test instead
  // of hanging it.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto [ok, value] = f.get();
  EXPECT_TRUE(ok);
  EXPECT_EQ(value, Json::array());
  steam_local::set_root_override(std::nullopt);
}
