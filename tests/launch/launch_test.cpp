/*
 * Runs the commands that open games, store pages and web links, and checks which link reaches the
 * shell, which process starts or which error code comes back. A test builds a World, calls a
 * command body through run(), then compares the links and exit code held by the FakeShell with the
 * records held by ErrorLogCapture. The Steam root, the Wine prefix and the quit sleeper live
 * outside the World, so tests that set them directly also clear them. In the quit-on-play tests a
 * background thread sleeps on VirtualClock while the test thread moves the time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "battlenet/battlenet.hpp"
#include "core/endpoints.hpp"
#include "db/db.hpp"
#include "fixture.hpp"
#include "launch/commands.hpp"
#include "launch/launch.hpp"
#include "launch/testing.hpp"
#include "settings/settings.hpp"
#include "steam_local/fixture.hpp"
#include "support/db_fixture.hpp"
#include "support/fake_shell.hpp"
#include "support/eventually.hpp"
#include "support/protobuf.hpp"

using namespace qm;
using namespace qm::commands;
using namespace qm::launch;
using test::EnvVar;
using test::ErrorLogCapture;
using test::FakeProcTable;

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;

// The shell and handle of one test; the handle's end stops a quit-on-play
// task that is still sleeping.
struct World {
  // Must stay above app: members are built in order and destroyed in reverse, so the handle gets a
  // live shell and is gone before the shell is.
  test::FakeShell shell;
  AppHandle app{shell};
};

// Calls the command body directly, without the dispatcher. The name is passed separately because
// argument errors quote it, as in "command open_steam_game missing required key action".
Outcome run(AppHandle& app, Outcome (*body)(Call&), std::string_view name, const Json& args) {
  Call call(app, name, args);
  return body(call);
}

// A Steam installation in a temporary folder; the client is alive (registry
// pid names a Steam process in a fake process table) or stopped.
struct Steam {
  explicit Steam(bool running) : procs(running) {
    // An empty pid marks a stopped client. The process table gets the same flag, so the two
    // sources cannot disagree.
    tree.registry("", running ? std::to_string(FakeProcTable::STEAM_PID) : "");
  }
  test::SteamTree tree;
  FakeProcTable procs;
};

// A clock that only moves when the test says so; the quit-on-play thread
// sleeps on it.
class VirtualClock : public std::enable_shared_from_this<VirtualClock> {
 public:
  using duration = std::chrono::steady_clock::duration;
  // The sleeper holds a shared pointer to the clock, so a thread still sleeping keeps it alive
  // after the test drops its own. This needs a clock made with make_shared; on a plain object
  // shared_from_this() throws.
  qm::commands::testing::Sleeper sleeper() {
    return [self = shared_from_this()](duration d, std::stop_token stop) { return self->sleep(d, stop); };
  }
  // Wakes all sleepers, and each checks its own deadline again; those not yet due go back to
  // waiting.
  void advance(duration d) {
    std::lock_guard l(m_);
    now_ += d;
    cv_.notify_all();
  }
  // Waits until `n` sleepers have started sleeping.
  bool wait_sleepers(int n) {
    // started_ counts the sleeps begun since the clock was made and never goes down, so a second
    // sleep is awaited with n = 2 even if the first has ended. Call this before advance(): a
    // thread that begins sleeping later would count its deadline from the moved time. Gives false
    // after 10 real seconds.
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return started_ >= n; });
  }

 private:
  bool sleep(duration d, std::stop_token stop) {
    std::unique_lock l(m_);
    // The deadline is fixed under the same lock that raises started_, so it is set by the time
    // wait_sleepers() returns. A 5 s sleep begun at virtual 3 s is due at 8 s.
    const duration until = now_ + d;
    ++started_;
    cv_.notify_all();
    // True when the deadline was reached, false when a stop was requested first.
    return cv_.wait(l, stop, [&] { return now_ >= until; });
  }
  std::mutex m_;
  // The _any variant is needed for the wait that also takes a stop token.
  std::condition_variable_any cv_;
  duration now_{};
  int started_ = 0;
};

// The result of the polling is dropped and the exit code read once more, so a timeout gives
// nullopt. Tests use it both ways: a long timeout to await an exit, a short one to see that none
// comes.
std::optional<int> wait_exit(const test::FakeShell& shell, std::chrono::milliseconds timeout) {
  test::eventually([&] { return shell.exit_code().has_value(); }, timeout, std::chrono::milliseconds(2));
  return shell.exit_code();
}

}  // namespace

// ---- targets ----

TEST(SteamActions, EveryActionOpensItsClientLinkWhileSteamRuns) {
  Steam steam(true);
  // The news link embeds the store address in use, so the expected text is built from the same
  // source.
  const std::string store = endpoints::current().steam_store;
  const std::pair<const char*, std::string> cases[] = {
      {"details", "steam://nav/games/details/570"},
      {"play", "steam://rungameid/570"},
      {"install", "steam://install/570"},
      {"downloads", "steam://open/downloads"},
      {"news", "steam://openurl/" + store + "/news/app/570"},
      {"controller", "steam://controllerconfig/570"},
      {"uninstall", "steam://uninstall/570"},
  };
  for (const auto& [action, target] : cases) {
    // A new World for each action, so opened() holds this action's link and nothing from the one
    // before.
    World w;
    auto r = run(w.app, &open_steam_game, "open_steam_game", Json{{"appId", 570}, {"action", action}});
    ASSERT_TRUE(r.has_value()) << action << ": " << r.error();
    EXPECT_EQ(*r, Json(nullptr));
    EXPECT_EQ(w.shell.opened(), std::vector<std::string>{target}) << action;
  }
  // The downloads link carries no app id, whatever is passed. The largest 32-bit id, 4294967295,
  // must print unsigned; through a signed int it would come out as -1.
  EXPECT_EQ(steam_action_target(SteamGameAction::Downloads, 4000000000u), "steam://open/downloads");
  EXPECT_EQ(steam_action_target(SteamGameAction::Install, 0), "steam://install/0");
  EXPECT_EQ(steam_action_target(SteamGameAction::Uninstall, 4294967295u), "steam://uninstall/4294967295");
}

TEST(SteamActions, ActionNamesAreExact) {
  Steam steam(true);
  World w;
  // Wrong case, a trailing space, an unknown word and values that are not strings all get the same
  // kind of error. A null counts as a bad value, while an absent key has its own message below.
  for (Json bad : {Json("Play"), Json("play "), Json("launch"), Json(1), Json(nullptr)}) {
    auto r = run(w.app, &open_steam_game, "open_steam_game", Json{{"appId", 570}, {"action", bad}});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("invalid args `action` for command `open_steam_game`: ")) << r.error();
    // The message lists the accepted names; one of them is looked for here.
    EXPECT_NE(r.error().find("`uninstall`"), std::string::npos) << r.error();
  }
  auto missing = run(w.app, &open_steam_game, "open_steam_game", Json{{"appId", 570}});
  EXPECT_EQ(missing.error(), "command open_steam_game missing required key action");
  // The action is valid here, so the error must come from the id: -1 does not fit an unsigned
  // number.
  auto bad_id = run(w.app, &open_steam_game, "open_steam_game", Json{{"appId", -1}, {"action", "play"}});
  EXPECT_TRUE(bad_id.error().starts_with("invalid args `appId`")) << bad_id.error();
  EXPECT_TRUE(w.shell.opened().empty());
}

// A missing installation is an ordinary answer: the caller gets steam_not_installed and the error
// log stays empty, unlike a client that fails to start or a refused link.
TEST(SteamActions, NoSteamRejectsEveryActionWithoutRecording) {
  test::TempDir empty;
  steam_local::set_root_override(empty.path());  // no "steamapps": not an installation
  World w;
  ErrorLogCapture log(w.app);
  for (const char* action : {"details", "play", "install", "downloads", "news", "controller", "uninstall"}) {
    auto r = run(w.app, &open_steam_game, "open_steam_game", Json{{"appId", 570}, {"action", action}});
    EXPECT_EQ(r, Outcome(std::unexpected(std::string("steam_not_installed")))) << action;
  }
  auto friend_game = run(w.app, &open_steam_friend_game, "open_steam_friend_game", Json{{"steamId", "76561197960287930"}});
  EXPECT_EQ(friend_game.error(), "steam_not_installed");
  EXPECT_TRUE(w.shell.opened().empty());
  EXPECT_TRUE(log.records().empty());
  // The override outlives this test, and would otherwise still name the deleted temporary folder.
  steam_local::set_root_override(std::nullopt);
}

TEST(SteamPlay, SteamStoppedStartsTheClientWithTheGameAndOpensNothing) {
  Steam steam(false);
  const auto argv_file = steam.tree.dir / "argv.txt";
  // With the client stopped, play runs steam.sh from the Steam folder instead of opening a link.
  // The script stands in for it and writes one argument a line.
  test::write_recording_script(steam.tree.root / "steam.sh", argv_file);
  World w;
  auto r = run(w.app, &open_steam_game, "open_steam_game", Json{{"appId", 1245620}, {"action", "play"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  // The script is a separate process, so its file may appear after the command has answered.
  EXPECT_EQ(test::wait_for_file(argv_file), "-silent\n-applaunch\n1245620\n");
  EXPECT_TRUE(w.shell.opened().empty());
}

TEST(SteamPlay, ClientThatCannotStartIsRecorded) {
  Steam steam(false);  // no steam.sh in the folder
  World w;
  ErrorLogCapture log(w.app);
  auto r = run(w.app, &open_steam_game, "open_steam_game", Json{{"appId", 570}, {"action", "play"}});
  // The folder still counts as an installation, so this is a failed start and not
  // steam_not_installed.
  EXPECT_EQ(r.error(), "open_steam_game_error");
  EXPECT_EQ(log.records(), (Records{{"open_steam_game_error", "commands"}}));
  EXPECT_TRUE(w.shell.opened().empty());
}

TEST(SteamActions, RefusedHandOverIsRecorded) {
  Steam steam(true);
  World w;
  ErrorLogCapture log(w.app);
  w.shell.set_fail_open(true);
  auto r = run(w.app, &open_steam_game, "open_steam_game", Json{{"appId", 570}, {"action", "details"}});
  EXPECT_EQ(r.error(), "open_steam_game_error");
  // A friend's game shares its error code with open_steam_game, which is why that code appears
  // twice in the records below.
  auto f = run(w.app, &open_steam_friend_game, "open_steam_friend_game", Json{{"steamId", "76561197960287930"}});
  EXPECT_EQ(f.error(), "open_steam_game_error");
  auto s = run(w.app, &open_steam_store_page, "open_steam_store_page", Json{{"appId", 570}});
  EXPECT_EQ(s.error(), "open_steam_store_page_error");
  auto e = run(w.app, &open_external, "open_external", Json{{"url", "https://example.org/"}});
  EXPECT_EQ(e.error(), "open_external_error");
  // One record for each failure, in the order of the calls.
  EXPECT_EQ(log.records(), (Records{{"open_steam_game_error", "commands"},
                                    {"open_steam_game_error", "commands"},
                                    {"open_steam_store_page_error", "commands"},
                                    {"open_external_error", "commands"}}));
}

// ---- friends' games and store pages ----

TEST(FriendGame, SteamIdMustBeSeventeenDigits) {
  Steam steam(true);
  World w;
  ErrorLogCapture log(w.app);
  // In order: 16 digits, 18 digits, then 17 characters with a letter or a sign, a space on either
  // side, and nothing. The last has 17 characters too, but starts with a full-width 7, so it is
  // not all ASCII digits.
  for (const char* bad : {"7656119796028793", "765611979602879301", "7656119796028793a", "+7656119796028793",
                          " 76561197960287930", "76561197960287930 ", "", "７6561197960287930"}) {
    auto r = run(w.app, &open_steam_friend_game, "open_steam_friend_game", Json{{"steamId", bad}});
    EXPECT_EQ(r.error(), "invalid_steam_id") << bad;
  }
  EXPECT_TRUE(w.shell.opened().empty());
  auto ok = run(w.app, &open_steam_friend_game, "open_steam_friend_game", Json{{"steamId", "76561197960287930"}});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(w.shell.opened(), std::vector<std::string>{"steam://joinfriendsgame/76561197960287930"});
  // A malformed id is refused without a record.
  EXPECT_TRUE(log.records().empty());
}

TEST(StorePage, ClientLinkWithSteamWebPageWithout) {
  const std::string web = endpoints::current().steam_store + "/app/570";
  {
    Steam steam(false);  // installed is enough; running does not matter
    World w;
    ASSERT_TRUE(run(w.app, &open_steam_store_page, "open_steam_store_page", Json{{"appId", 570}}));
    EXPECT_EQ(w.shell.opened(), std::vector<std::string>{"steam://store/570"});
  }
  // Declared outside the two blocks below because both need the folder while the override names
  // it.
  test::TempDir empty;
  steam_local::set_root_override(empty.path());
  {
    World w;
    ASSERT_TRUE(run(w.app, &open_steam_store_page, "open_steam_store_page", Json{{"appId", 570}}));
    EXPECT_EQ(w.shell.opened(), std::vector<std::string>{web});
  }
  {
    // The web page that replaces the client link takes the same Game Mode reroute as other web
    // links, even though no Steam installation was found.
    EnvVar desktop("XDG_CURRENT_DESKTOP", "gamescope");
    World w;
    ASSERT_TRUE(run(w.app, &open_steam_store_page, "open_steam_store_page", Json{{"appId", 570}}));
    EXPECT_EQ(w.shell.opened(), std::vector<std::string>{"steam://openurl_external/" + web});
  }
  steam_local::set_root_override(std::nullopt);
}

// ---- web links ----

TEST(OpenExternal, OnlyHttpsLinksLeave) {
  World w;
  ErrorLogCapture log(w.app);
  for (std::string_view bad : std::initializer_list<std::string_view>{"http://example.org/", "HTTPS://example.org/", "Https://example.org/", "javascript:alert(1)",
                          "file:///etc/passwd", "steam://uninstall/570", " https://example.org/", "https:/x", "",
                          "data:text/html,<b>x</b>", std::string_view("https://a\0b", 11)}) {
    auto r = run(w.app, &open_external, "open_external", Json{{"url", std::string(bad)}});
    EXPECT_EQ(r.error(), "open_external_bad_url") << bad;
  }
  EXPECT_TRUE(w.shell.opened().empty());
  // A refused link is answered but not recorded; a good link that the shell rejects is recorded.
  EXPECT_TRUE(log.records().empty());
  // Query and fragment must arrive unchanged.
  ASSERT_TRUE(run(w.app, &open_external, "open_external", Json{{"url", "https://example.org/a?b=c#d"}}));
  EXPECT_EQ(w.shell.opened(), std::vector<std::string>{"https://example.org/a?b=c#d"});
}

TEST(OpenUrl, GamescopeReroutesWebLinksThroughSteam) {
  struct Case {
    std::optional<std::string> desktop;
    const char* link;
    std::string target;
  } cases[] = {
      {"gamescope", "https://example.org/x", "steam://openurl_external/https://example.org/x"},
      {"GameScope", "http://example.org/x", "steam://openurl_external/http://example.org/x"},
      {"gamescope", "HTTPS://example.org/x", "HTTPS://example.org/x"},
      {"gamescope", "steam://store/570", "steam://store/570"},
      {"gamescope ", "https://example.org/x", "https://example.org/x"},
      {"KDE", "https://example.org/x", "https://example.org/x"},
      {std::nullopt, "https://example.org/x", "https://example.org/x"},
  };
  for (const auto& c : cases) {
    EnvVar desktop("XDG_CURRENT_DESKTOP", c.desktop);
    World w;
    // The computed target and the link that open_url() hands to the shell must agree.
    EXPECT_EQ(open_url_target(c.link), c.target);
    EXPECT_TRUE(open_url(w.app, c.link));
    EXPECT_EQ(w.shell.opened(), std::vector<std::string>{c.target});
  }
  {
    EnvVar desktop("XDG_CURRENT_DESKTOP", "gamescope");
    World w;
    ASSERT_TRUE(run(w.app, &open_external, "open_external", Json{{"url", "https://example.org/"}}));
    EXPECT_EQ(w.shell.opened(), std::vector<std::string>{"steam://openurl_external/https://example.org/"});
  }
}

// ---- quit on play in Game Mode ----

TEST(QuitOnPlay, Matrix) {
  struct Case {
    const char* name;
    std::optional<std::string> desktop;
    std::optional<std::string> setting;  // game_mode_quit_on_play; none: no row
    const char* action;
    bool with_db;
    bool fail_open;
    bool exits;
  } cases[] = {
      {"default on", "gamescope", std::nullopt, "play", true, false, true},
      {"stored on, any case", "GAMESCOPE", "1", "play", true, false, true},
      {"unreadable value reads as default", "gamescope", "yes", "play", true, false, true},
      {"database not managed", "gamescope", std::nullopt, "play", false, false, true},
      {"stored off", "gamescope", "0", "play", true, false, false},
      {"outside game mode", "KDE", "1", "play", true, false, false},
      {"no desktop variable", std::nullopt, "1", "play", true, false, false},
      {"not play", "gamescope", "1", "details", true, false, false},
      {"play that failed", "gamescope", "1", "play", true, true, false},
  };
  Steam steam(true);
  test::TempDir dir;
  auto db = test::DbFixture::open_db(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvVar desktop("XDG_CURRENT_DESKTOP", c.desktop);
    World w;
    // The cases share one database, so a value stored by an earlier case is removed first. The
    // connection is released at the end of this block, before settings::put works on the same
    // database.
    if (c.with_db) {
      auto conn = db->lock();
      ASSERT_TRUE(conn.has_value());
      ASSERT_TRUE((*conn)->execute("DELETE FROM settings WHERE key = 'game_mode_quit_on_play'"));
    }
    if (c.with_db && c.setting) {
      ASSERT_TRUE(settings::put(*db, "game_mode_quit_on_play", *c.setting, 1));
    }
    // Without this the handle has no database, and the setting falls back to its default, which is
    // on.
    if (c.with_db) w.app.manage(db);
    w.shell.set_fail_open(c.fail_open);
    // A new clock for each case, so time and the count of sleepers start at zero.
    auto clock = std::make_shared<VirtualClock>();
    qm::commands::testing::set_quit_sleeper(clock->sleeper());
    // The counter runs on across cases and tests, so it is compared with its value before the
    // call.
    const auto before = qm::commands::testing::quit_threads_started();
    auto r = run(w.app, &open_steam_game, "open_steam_game", Json{{"appId", 570}, {"action", c.action}});
    EXPECT_EQ(r.has_value(), !c.fail_open);
    if (!c.exits) {
      // No thread was started, so no exit can come later and there is nothing to wait for.
      EXPECT_EQ(qm::commands::testing::quit_threads_started(), before);
      EXPECT_EQ(w.shell.exit_code(), std::nullopt);
      continue;
    }
    EXPECT_EQ(qm::commands::testing::quit_threads_started(), before + 1);
    // The thread must have fixed its deadline before time moves, or it would be due later than 5 s
    // on this clock.
    ASSERT_TRUE(clock->wait_sleepers(1));
    clock->advance(std::chrono::milliseconds(4999));
    // 4999 of 5000 ms have passed. The 20 ms are real time, giving a thread that woke too early a
    // chance to show itself; the next millisecond makes the sleep due.
    EXPECT_EQ(wait_exit(w.shell, std::chrono::milliseconds(20)), std::nullopt);  // the answer came at once
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(wait_exit(w.shell, std::chrono::seconds(10)), 0);
  }
  qm::commands::testing::set_quit_sleeper(nullptr);
}

TEST(QuitOnPlay, EachPlayStartsItsOwnTimerAndTheFirstToWakeExits) {
  Steam steam(true);
  EnvVar desktop("XDG_CURRENT_DESKTOP", "gamescope");
  World w;
  auto clock = std::make_shared<VirtualClock>();
  // The first play starts at 0 s and is due at 5 s; the second starts at 3 s and is due at 8 s.
  // The clock moves by 3, 2 and 3 s.
  qm::commands::testing::set_quit_sleeper(clock->sleeper());
  ASSERT_TRUE(run(w.app, &open_steam_game, "open_steam_game", Json{{"appId", 570}, {"action", "play"}}));
  ASSERT_TRUE(clock->wait_sleepers(1));
  clock->advance(std::chrono::seconds(3));
  ASSERT_TRUE(run(w.app, &open_steam_game, "open_steam_game", Json{{"appId", 440}, {"action", "play"}}));
  // Both sleeps must have begun before the clock moves on: a second one begun at 5 s would be due
  // at 10 s and the last step would not release it.
  ASSERT_TRUE(clock->wait_sleepers(2));
  clock->advance(std::chrono::seconds(2));  // the first timer is due
  EXPECT_EQ(wait_exit(w.shell, std::chrono::seconds(10)), 0);
  clock->advance(std::chrono::seconds(3));  // releases the second
  qm::commands::testing::set_quit_sleeper(nullptr);
}

TEST(QuitOnPlay, TheEndOfTheApplicationStopsASleepingTask) {
  Steam steam(true);
  EnvVar desktop("XDG_CURRENT_DESKTOP", "gamescope");
  auto clock = std::make_shared<VirtualClock>();
  qm::commands::testing::set_quit_sleeper(clock->sleeper());
  {
    World w;
    ASSERT_TRUE(run(w.app, &open_steam_game, "open_steam_game", Json{{"appId", 570}, {"action", "play"}}));
    // The task must be asleep when it is stopped. The clock never moves in this test, so a stop
    // request is what ends the sleep.
    ASSERT_TRUE(clock->wait_sleepers(1));
    EXPECT_EQ(w.app.tasks().running(), 1u);
    w.app.tasks().stop_all();  // the exit step: stopped and joined, no exit asked for
    EXPECT_EQ(w.app.tasks().running(), 0u);
    EXPECT_EQ(w.shell.exit_code(), std::nullopt);
    // After the exit step nothing starts any more.
    ASSERT_TRUE(run(w.app, &open_steam_game, "open_steam_game", Json{{"appId", 440}, {"action", "play"}}));
    // The play itself still succeeds; it just leaves no timer behind.
    EXPECT_EQ(w.app.tasks().running(), 0u);
  }
  qm::commands::testing::set_quit_sleeper(nullptr);
}

// ---- Battle.net ----

namespace {

using test::pb::len;
using test::pb::varint;
// One install record of product.db: uid and install path.
std::string install_record(const std::string& uid, const std::string& path) {
  // The record is itself field 1 of the whole file, so joining two results gives a database with
  // two records. The path sits one message deeper, in field 1 of field 3. In field 4 the innermost
  // bytes are 08 01: tag 1 << 3 = 8 for field 1 as a varint, then the value 1.
  return len(1, len(1, uid) + len(3, len(1, path)) + len(4, len(1, varint(1 << 3) + varint(1))));
}

// A Wine prefix in a temporary folder, in force while the object lives. The order of the members
// matters: folder is built from prefix, and prefix from dir.
struct Agent {
  test::TempDir dir;
  std::filesystem::path prefix = dir / "prefix";
  std::filesystem::path folder = prefix / "drive_c" / "ProgramData" / "Battle.net" / "Agent";
  Agent() { battlenet::set_wine_prefix(prefix); }
  ~Agent() { battlenet::set_wine_prefix(std::nullopt); }
  void product_db(const std::string& s) const { test::write_file(folder / "product.db", s); }
};

}  // namespace

TEST(Battlenet, UidMustBeLettersDigitsDashDotOrUnderscore) {
  World w;
  ErrorLogCapture log(w.app);
  for (const char* bad : {".", "..", "wow classic", "../x", "a;b", "wow\n", "é", "a/b"}) {
    // The uid is refused for both actions, so neither a link nor a launcher argument can carry it.
    for (const char* action : {"play", "details"}) {
      auto r = run(w.app, &open_battlenet_game, "open_battlenet_game", Json{{"uid", bad}, {"action", action}});
      EXPECT_EQ(r.error(), "battlenet_bad_uid") << bad;
    }
  }
  EXPECT_TRUE(w.shell.opened().empty());
  const auto records = log.records();
  // Eight bad uids with two actions each. Unlike a malformed Steam id, a bad uid is recorded.
  ASSERT_EQ(records.size(), 16u);
  for (const auto& r : records) EXPECT_EQ(r, (std::pair<std::string, std::string>{"battlenet_bad_uid", "battlenet"}));
  // Product codes such as "wow-beta" and "d3.ptr" are uids.
  for (const char* good : {"wow-beta", "d3.ptr"})
    EXPECT_TRUE(run(w.app, &open_battlenet_game, "open_battlenet_game", Json{{"uid", good}, {"action", "play"}}))
        << good;
  EXPECT_EQ(w.shell.opened(), (std::vector<std::string>{"battlenet://game/wow-beta", "battlenet://game/d3.ptr"}));
}

TEST(Battlenet, PlayHandsTheLinkOverWithoutReroute) {
  EnvVar desktop("XDG_CURRENT_DESKTOP", "gamescope");
  World w;
  ASSERT_TRUE(run(w.app, &open_battlenet_game, "open_battlenet_game", Json{{"uid", "wow_classic"}, {"action", "play"}}));
  // An empty uid is accepted and gives the link without a product.
  ASSERT_TRUE(run(w.app, &open_battlenet_game, "open_battlenet_game", Json{{"uid", ""}, {"action", "play"}}));
  EXPECT_EQ(w.shell.opened(), (std::vector<std::string>{"battlenet://game/wow_classic", "battlenet://game/"}));
  ErrorLogCapture log(w.app);
  w.shell.set_fail_open(true);
  auto r = run(w.app, &open_battlenet_game, "open_battlenet_game", Json{{"uid", "pro"}, {"action", "play"}});
  EXPECT_EQ(r.error(), "battlenet_open_error");
  EXPECT_EQ(log.records(), (Records{{"battlenet_open_error", "battlenet"}}));
  // "install" is an action for Steam games but not here.
  auto bad = run(w.app, &open_battlenet_game, "open_battlenet_game", Json{{"uid", "pro"}, {"action", "install"}});
  EXPECT_TRUE(bad.error().starts_with("invalid args `action` for command `open_battlenet_game`")) << bad.error();
}

TEST(Battlenet, DetailsNeedsTheLauncherInstall) {
  Agent agent;
  World w;
  ErrorLogCapture log(w.app);
  const Json args{{"uid", "pro"}, {"action", "details"}};
  // No product.db; a database without a "battle.net" record; a record
  // whose folder lacks the executable.
  auto none = run(w.app, &open_battlenet_game, "open_battlenet_game", args);
  // The uid is compared exactly, so the record "Battle.net" does not count as "battle.net".
  agent.product_db(install_record("prometheus", "C:\\Games\\Overwatch") + install_record("Battle.net", "C:\\BN"));
  auto other = run(w.app, &open_battlenet_game, "open_battlenet_game", args);
  agent.product_db(install_record("battle.net", "C:/Program Files (x86)/Battle.net"));
  auto no_exe = run(w.app, &open_battlenet_game, "open_battlenet_game", args);
  for (const auto& r : {none, other, no_exe}) EXPECT_EQ(r.error(), "battlenet_not_installed");
  EXPECT_EQ(log.records().size(), 3u);
  EXPECT_EQ(log.records().back(), (std::pair<std::string, std::string>{"battlenet_not_installed", "battlenet"}));
}

TEST(Battlenet, DetailsStartsTheLauncherUnderWine) {
  Agent agent;
  test::TempDir bin;
  const auto out = bin / "argv.txt";
  // A stand-in for wine that records its arguments and the prefix it got.
  test::write_file(bin / "wine", "#!/bin/sh\n{ printf '%s\\n' \"$WINEPREFIX\"; printf '%s\\n' \"$@\"; } > '" +
                                     out.string() + ".tmp'\nmv '" + out.string() + ".tmp' '" + out.string() + "'\n");
  std::filesystem::permissions(bin / "wine", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  EnvVar path_var("PATH", bin.path().string() + ":" + (path ? path : "/usr/bin:/bin"));

  const auto exe = agent.prefix / "drive_c" / "Program Files (x86)" / "Battle.net" / "Battle.net.exe";
  test::write_file(exe, "MZ");
  // Two records with the same uid: the first one is used. The executable exists in its folder
  // alone.
  agent.product_db(install_record("battle.net", "C:\\Program Files (x86)\\Battle.net") +
                   install_record("battle.net", "C:\\Elsewhere"));
  World w;
  auto r = run(w.app, &open_battlenet_game, "open_battlenet_game", Json{{"uid", "prometheus"}, {"action", "details"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  // The launcher is passed as a Unix path inside the prefix, and WINEPREFIX names that prefix.
  EXPECT_EQ(test::wait_for_file(out), agent.prefix.string() + "\n" + exe.string() + "\n--game=prometheus\n");
  EXPECT_TRUE(w.shell.opened().empty());

  // The launcher present, but wine missing: the start fails.
  EnvVar no_wine("PATH", (agent.dir / "nothing").string());
  ErrorLogCapture log(w.app);
  auto failed = run(w.app, &open_battlenet_game, "open_battlenet_game", Json{{"uid", "pro"}, {"action", "details"}});
  // The launcher was found, so the code differs from battlenet_not_installed.
  EXPECT_EQ(failed.error(), "battlenet_open_error");
  EXPECT_EQ(log.records(), (Records{{"battlenet_open_error", "battlenet"}}));
}

TEST(WinePaths, MapIntoThePrefix) {
  const std::filesystem::path p = "/home/u/.wine";
  const std::pair<const char*, std::optional<std::filesystem::path>> cases[] = {
      {"C:\\Program Files (x86)\\Battle.net", p / "drive_c/Program Files (x86)/Battle.net"},
      {"c:/Games//BN/", p / "drive_c/Games/BN"},
      {"D:\\Games", p / "dosdevices/d:/Games"},
      {"C:\\", p / "drive_c"},
      {"C:", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {"Games\\BN", std::nullopt},
      {"/usr/bin", std::nullopt},
      {"", std::nullopt},
  };
  // Drive C maps to drive_c and other drives to dosdevices under their lower-case letter. Either
  // slash works, doubled and trailing ones are dropped. A drive without a slash, a network share,
  // a relative path, a Unix path and an empty text have no mapping.
  for (const auto& [win, unix] : cases) EXPECT_EQ(wine_unix_path(p, win), unix) << win;
}
