// Now playing: the pass rules on a settable clock (which game wins, when a
// game counts as gone, when details are looked up, the start time), the
// probe and the lookup on fixture Steam and Battle.net folders, a fixture
// process table and the real database, and the task on the runtime.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <deque>

#include "battlenet/fixture.hpp"
#include "core/endpoints.hpp"
#include "core/runtime.hpp"
#include "remote/lighting_bridge.hpp"
#include "remote/now_playing.hpp"
#include "steam_local/fixture.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_proc.hpp"

using namespace qm;
using namespace qm::remote;
using namespace qm::remote::now_playing;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t HOUR_MS = 3600 * 1000;

// A tracker whose probe answers from a script and whose clocks the test sets.
struct Rig {
  MonotonicClock::time_point now{};
  std::int64_t wall = 1'700'000'000'000;
  std::optional<RunningGame> steam;     // what Steam reports running
  std::optional<std::string> battlenet;  // what a process scan finds
  bool probe_fails = false;
  bool lookup_fails = false;
  std::vector<bool> rescans;
  std::vector<RunningGame> lookups;
  NowPlayingDetails details;
  std::unique_ptr<Tracker> tracker;

  Rig() {
    tracker = std::make_unique<Tracker>(Tracker::Environment{
        .probe =
            [this](std::optional<std::string> remembered, bool rescan) {
              rescans.push_back(rescan);
              if (probe_fails) throw std::runtime_error("probe");
              if (steam) return Probe{steam, std::nullopt};
              if (rescan) remembered = battlenet;
              return Probe{remembered ? std::optional<RunningGame>(RunningGame{"battlenet", *remembered}) : std::nullopt,
                           remembered};
            },
        .lookup =
            [this](const RunningGame& g) {
              lookups.push_back(g);
              if (lookup_fails) throw std::runtime_error("lookup");
              return details;
            },
        .monotonic = [this] { return now; },
        .wall_ms = [this] { return wall; },
    });
  }
  // One pass at `at` (time since the start): what was sent, if anything.
  std::optional<std::optional<NowPlaying>> pass_at(std::chrono::milliseconds at) {
    now = MonotonicClock::time_point{} + at;
    return tracker->pass();
  }
};

RunningGame steam_game(std::string id) { return {"steam", std::move(id)}; }
NowPlaying record(std::string source, std::string id) {
  return {std::move(source), std::move(id), std::nullopt, std::nullopt, 0};
}

}  // namespace

TEST(NowPlayingTracker, GoneOnlyAfterSixWholeSecondsUnseen) {
  // (time of the pass without the game, after it was last seen at 3 s; dropped?)
  const std::pair<std::chrono::milliseconds, bool> cases[] = {
      {4500ms, false}, {8999ms, false}, {9000ms, true}, {20000ms, true}, {2000ms, false}};
  for (auto [at, dropped] : cases) {
    Rig r;
    r.steam = steam_game("440");
    ASSERT_TRUE(r.pass_at(0ms));
    ASSERT_FALSE(r.pass_at(3000ms));  // still running: nothing sent, last seen 3 s
    r.steam.reset();
    auto sent = r.pass_at(at);  // 2 s: the clock reads earlier than last seen
    EXPECT_EQ(sent.has_value(), dropped) << at.count();
    if (dropped) {
      EXPECT_EQ(*sent, std::nullopt);
    }
    EXPECT_EQ(r.tracker->published().has_value(), !dropped);
  }
}

TEST(NowPlayingTracker, SameGameKeepsItsRecordNewGameReplacesItAtOnce) {
  Rig r;
  r.details.name = "Team Fortress 2";
  r.steam = steam_game("440");
  auto first = r.pass_at(0ms);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, (NowPlaying{"steam", "440", "Team Fortress 2", std::nullopt, r.wall}));

  // Unseen for 5 s, then back: same record, no second lookup, same start.
  r.steam.reset();
  EXPECT_FALSE(r.pass_at(5000ms));
  r.steam = steam_game("440");
  r.wall += 60'000;
  EXPECT_FALSE(r.pass_at(6000ms));
  EXPECT_EQ(r.lookups.size(), 1u);
  EXPECT_EQ(r.tracker->published()->started_at, r.wall - 60'000);

  // Straight to another game: replaced at the first pass, no empty value between.
  r.steam = steam_game("570");
  auto next = r.pass_at(7500ms);
  ASSERT_TRUE(next && *next);
  EXPECT_EQ((*next)->id, "570");
  EXPECT_EQ(r.lookups.size(), 2u);
}

TEST(NowPlayingTracker, SteamWinsAndBattlenetComesFromEveryThirdScan) {
  Rig r;
  r.battlenet = "prometheus";
  r.steam = steam_game("440");
  ASSERT_TRUE(r.pass_at(0ms));  // pass 0 scans, but Steam wins
  EXPECT_EQ(r.tracker->remembered(), std::nullopt);
  r.steam.reset();
  // Passes 1 and 2 do not scan and remember nothing: no game, the record
  // stays within its grace.
  EXPECT_FALSE(r.pass_at(1500ms));
  EXPECT_FALSE(r.pass_at(3000ms));
  // Pass 3 scans and finds the Battle.net game.
  auto bnet = r.pass_at(4500ms);
  ASSERT_TRUE(bnet && *bnet);
  EXPECT_EQ(**bnet, (NowPlaying{"battlenet", "prometheus", std::nullopt, std::nullopt, r.wall}));
  // Between scans it comes from the remembered uid.
  r.battlenet.reset();
  EXPECT_FALSE(r.pass_at(6000ms));
  EXPECT_FALSE(r.pass_at(7500ms));
  EXPECT_EQ(r.tracker->published()->id, "prometheus");
  EXPECT_EQ(r.rescans, (std::vector<bool>{true, false, false, true, false, false}));
  // The next scan finds nothing: the uid is forgotten, and 6 s later the record goes.
  EXPECT_FALSE(r.pass_at(9000ms));
  EXPECT_EQ(r.tracker->remembered(), std::nullopt);
  EXPECT_EQ(r.pass_at(13500ms), std::optional<std::optional<NowPlaying>>(std::in_place, std::nullopt));
}

TEST(NowPlayingTracker, FailingStepsCostAPassOrTheDetails) {
  Rig r;
  r.probe_fails = true;
  r.steam = steam_game("440");
  EXPECT_FALSE(r.pass_at(0ms));
  EXPECT_FALSE(r.tracker->published());
  r.probe_fails = false;
  r.lookup_fails = true;
  r.details.name = "never seen";
  r.details.last_played = r.wall - HOUR_MS;
  auto sent = r.pass_at(1500ms);
  ASSERT_TRUE(sent && *sent);
  EXPECT_EQ(**sent, (NowPlaying{"steam", "440", std::nullopt, std::nullopt, r.wall}));
  // A failing probe later changes nothing, not even the grace's last-seen.
  r.probe_fails = true;
  EXPECT_FALSE(r.pass_at(30000ms));
  EXPECT_TRUE(r.tracker->published());
}

TEST(NowPlayingStart, LastPlayedWithinTwoDays) {
  const std::int64_t now = 1'700'000'000'000;
  const std::pair<std::optional<std::int64_t>, std::int64_t> cases[] = {
      {now - 47 * HOUR_MS, now - 47 * HOUR_MS},
      {now - 48 * HOUR_MS, now - 48 * HOUR_MS},
      {now - 48 * HOUR_MS - 1, now},
      {now - 49 * HOUR_MS, now},
      {now, now},
      {now + 1000, now},
      {std::nullopt, now},
  };
  for (auto [last, want] : cases) EXPECT_EQ(started_at({last, {}, {}}, now), want);

  // Battle.net records always start now.
  Rig r;
  r.battlenet = "w3";
  r.details.last_played = r.wall - HOUR_MS;
  auto sent = r.pass_at(0ms);
  ASSERT_TRUE(sent && *sent);
  EXPECT_EQ((*sent)->started_at, r.wall);
}

TEST(NowPlayingIds, SteamAppIdText) {
  const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
      {"440", 440u},     {"+440", 440u},         {"0", 0u},        {"4294967295", 4294967295u},
      {"4294967296", {}}, {"-1", {}},            {"", {}},         {"+", {}},
      {"44a", {}},       {" 440", {}},           {"++4", {}},      {"00440", 440u},
  };
  for (auto [text, want] : cases) EXPECT_EQ(parse_app_id(text), want) << text;

  const std::pair<std::optional<NowPlaying>, std::optional<std::uint32_t>> values[] = {
      {record("steam", "440"), 440u},
      {record("battlenet", "440"), std::nullopt},
      {record("steam", "x"), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [v, want] : values) EXPECT_EQ(remote::lighting::steam_app_id(v), want);
}

// ---- the probe and the lookup on fixtures ----

namespace {

struct Fixtures : test::AppFixture {
  test::SteamTree steam;
  test::bnet::Agent agent;
  test::FakeProc proc;
  ~Fixtures() { endpoints::reset(); }
  void steam_running(const std::string& app_id) const {
    steam.registry("\t\t\t\t\t\"RunningAppID\"\t\t\"" + app_id + "\"\n", "4242");
  }
};

}  // namespace

TEST(NowPlayingProbe, SteamOverBattlenetFromTheFilesAndProcesses) {
  using namespace test::bnet;
  Fixtures f;
  f.agent.product_db(record("prometheus", settings("C:\\Games\\Overwatch"), base(true)));
  f.proc.process(4242, "/opt/steam/ubuntu12_32/steam", "/opt/steam/ubuntu12_32/steam");
  f.proc.process(5000, "/usr/bin/wine64-preloader", "C:\\Games\\Overwatch\\Overwatch.exe");

  f.steam_running("440");
  auto p = probe_running_game(std::string("remembered"), true);
  EXPECT_EQ(p.game, steam_game("440"));
  EXPECT_EQ(p.remembered, std::nullopt);

  f.steam_running("0");  // Steam runs no game
  p = probe_running_game(std::nullopt, false);
  EXPECT_EQ(p.game, std::nullopt);  // no scan, nothing remembered
  p = probe_running_game(std::nullopt, true);
  EXPECT_EQ(p.game, (RunningGame{"battlenet", "prometheus"}));
  EXPECT_EQ(p.remembered, "prometheus");
  f.proc.end(5000);
  p = probe_running_game(std::string("prometheus"), false);
  EXPECT_EQ(p.game, (RunningGame{"battlenet", "prometheus"}));  // between scans
  p = probe_running_game(std::string("prometheus"), true);
  EXPECT_EQ(p.game, std::nullopt);
  EXPECT_EQ(p.remembered, std::nullopt);

  // A RunningAppID left behind by a Steam client that is gone never counts.
  f.proc.end(4242);
  f.steam_running("440");
  EXPECT_EQ(probe_running_game(std::nullopt, false).game, std::nullopt);
}

TEST(NowPlayingLookup, SteamNameArtAndLastPlayed) {
  Fixtures f;
  endpoints::Endpoints e;
  e.steam_assets = "https://assets.test";
  endpoints::set(e);
  const auto lib = f.steam.dir / "lib2";
  std::filesystem::create_directories(lib / "steamapps");
  f.steam.libraries({{f.steam.root, {10}}, {lib, {440, 570}}});
  test::SteamTree::manifest(lib, 440, "\t\"LastPlayed\"\t\t\"1700000000\"\n");
  test::SteamTree::manifest(lib, 570, "\t\"LastPlayed\"\t\t\"0\"\n");

  // No user, no metadata: no name, the default header, the manifest's time.
  auto d = build_now_playing(f.app, steam_game("440"));
  EXPECT_EQ(d, (NowPlayingDetails{1'700'000'000'000, std::nullopt, "https://assets.test/steam/apps/440/header.jpg"}));

  f.exec("INSERT INTO user VALUES ('7656', 'me', '', 0, 1)");
  f.exec("INSERT INTO game_cache (steam_id, app_id, name, fetched_at) VALUES ('7656', 440, 'Team Fortress 2', 1), "
         "('7656', 570, 'Dota 2', 1), ('other', 10, 'Not mine', 1)");
  f.exec("INSERT INTO app_metadata (app_id, fetched_at, header_url) VALUES (440, 1, 'https://cdn.test/440.jpg'), "
         "(570, 1, NULL)");
  d = build_now_playing(f.app, steam_game("+440"));
  EXPECT_EQ(d, (NowPlayingDetails{1'700'000'000'000, "Team Fortress 2", "https://cdn.test/440.jpg"}));
  // A metadata row without a header, a LastPlayed of 0: the default, no time.
  d = build_now_playing(f.app, steam_game("570"));
  EXPECT_EQ(d, (NowPlayingDetails{std::nullopt, "Dota 2", "https://assets.test/steam/apps/570/header.jpg"}));
  // Not in any library, not cached by this user.
  d = build_now_playing(f.app, steam_game("10"));
  EXPECT_EQ(d, (NowPlayingDetails{std::nullopt, std::nullopt, "https://assets.test/steam/apps/10/header.jpg"}));
  // An id that is no app id: nothing at all.
  EXPECT_EQ(build_now_playing(f.app, steam_game("-4")), NowPlayingDetails{});
  // A poisoned database lock costs the name and the stored header only.
  try {
    auto g = f.db->lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  d = build_now_playing(f.app, steam_game("440"));
  EXPECT_EQ(d, (NowPlayingDetails{1'700'000'000'000, std::nullopt, "https://assets.test/steam/apps/440/header.jpg"}));
}

TEST(NowPlayingLookup, BattlenetNameAndCover) {
  using namespace test::bnet;
  Fixtures f;
  f.agent.product_db(record("prometheus", settings("C:\\Games\\Overwatch"), base(true)));
  auto d = build_now_playing(f.app, {"battlenet", "prometheus"});
  ASSERT_TRUE(d.name);
  EXPECT_FALSE(d.last_played);
  const auto installed = battlenet::installed_games();
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(d.name, installed[0].name);
  EXPECT_EQ(d.art_url, installed[0].cover_url);
  EXPECT_EQ(build_now_playing(f.app, {"battlenet", "w3"}), NowPlayingDetails{});
}

// ---- the task ----

TEST(NowPlayingTask, PublishesAtOnceAndEndsOnShutdownClosingTheFeed) {
  runtime::global().ensure_running();
  auto [tx, rx] = NowPlayingFeed::make(std::nullopt);
  auto [stop_tx, stop_rx] = channel::Watch<bool>::make(false);
  auto passes = std::make_shared<std::atomic<int>>(0);
  Tracker::Environment env{
      .probe = [passes](std::optional<std::string>, bool) {
        ++*passes;
        return Probe{steam_game("440"), std::nullopt};
      },
      .lookup = [](const RunningGame&) { return NowPlayingDetails{{}, "TF2", {}}; },
      .monotonic = [] { return MonotonicClock::now(); },
      .wall_ms = [] { return std::int64_t{5}; },
  };
  boost::asio::co_spawn(runtime::global().io(), run_with(std::move(env), std::move(tx), stop_rx, 20ms),
                        boost::asio::detached);
  ASSERT_EQ(rx.wait_changed(5s), channel::Change::Changed);
  EXPECT_EQ(rx.borrow_and_update(), (NowPlaying{"steam", "440", "TF2", std::nullopt, 5}));
  // Later passes see the same game: nothing more is sent.
  while (passes->load() < 4) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(rx.has_changed());
  stop_tx.send(true);
  EXPECT_EQ(rx.wait_changed(5s), channel::Change::Closed);
  EXPECT_EQ(rx.borrow(), (NowPlaying{"steam", "440", "TF2", std::nullopt, 5}));  // the last value stays
}
