/*
 * Checks the look-up of a product's current build config, from the parsing of the versions table
 * and the forming of its address to the cache and the update flag on installed games.
 * VersionService puts a loopback server behind the version endpoint, and an Agent supplies the
 * local records to compare with. Tests of expiry give VersionCache a ManualClock, which moves only
 * when the test moves it. The last test goes through the command dispatcher and so uses the
 * process-wide cache, whose entries outlast a test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "support/app_fixture.hpp"
#include "battlenet/versions.hpp"
#include "core/endpoints.hpp"
#include "fixture.hpp"
#include "support/http_server.hpp"

using namespace qm;
using namespace qm::battlenet;
using namespace qm::test::bnet;
using namespace std::chrono_literals;

namespace {

// A versions table in the service's form, with a comment and CRLF lines.
const std::string TABLE =
    "Region!STRING:0|BuildConfig!HEX:16|CDNConfig!HEX:16|BuildId!DEC:4|VersionsName!String:0|ProductConfig!HEX:16\r\n"
    "## seqn = 2719514\r\n"
    "us|aaaa1111|cdn1|100|1.0.0.100|pc1\r\n"
    "eu|bbbb2222|cdn2|100|1.0.0.100|pc1\r\n"
    "\r\n"
    "kr|cccc3333|cdn3|101|1.0.0.101|pc1\r\n";

// Points the version service at a loopback server until destruction.
struct VersionService {
  test::HttpServer server;
  VersionService() {
    // Only the version address is replaced; the copy keeps the other endpoints as they were. The
    // destructor drops the change again through reset.
    auto e = endpoints::current();
    e.battlenet_versions = server.base_url();
    endpoints::set(e);
  }
  ~VersionService() { endpoints::reset(); }
  void product(const std::string& uid, test::Reply reply) {
    server.route("GET", "/v2/products/" + uid + "/versions", std::move(reply));
  }
};

// A clock the test moves by hand.
struct ManualClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  // The returned function refers to this object, so the clock must outlive each cache that holds
  // it.
  VersionCache::Clock fn() {
    return [this] { return now; };
  }
};

}  // namespace

TEST(BattlenetVersionTable, FindsTheRegionsBuildConfig) {
  struct Case {
    const char* name;
    std::string body;
    std::string region;
    std::optional<std::string> want;
  };
  // The header is the first line that is neither blank nor a comment, and column names are
  // compared up to their "!". The first row of the region decides: with an empty or missing cell
  // the answer is absent, even when a later row of that region has a value.
  const Case cases[] = {
      {"first region row", TABLE, "us", "aaaa1111"},
      {"later row after a blank line", TABLE, "kr", "cccc3333"},
      {"no row for the region", TABLE, "cn", std::nullopt},
      {"region is matched exactly", TABLE, "US", std::nullopt},
      {"columns in another order", "BuildConfig!HEX:16|Region!STRING:0\nxx|eu\n", "eu", "xx"},
      {"header after comments and blanks", "## a\n  \n\t\n##b|Region\nRegion|BuildConfig\neu|x1\n", "eu", "x1"},
      {"header names differ in case", "region|buildconfig\neu|x1\n", "eu", std::nullopt},
      {"no BuildConfig column", "Region|CDNConfig\neu|x1\n", "eu", std::nullopt},
      {"empty body", "", "us", std::nullopt},
      {"comments only", "## one\n## two\n", "us", std::nullopt},
      {"first row's cell empty decides", "Region|BuildConfig\neu|\neu|later\n", "eu", std::nullopt},
      {"row too short for the column", "Region|X|BuildConfig\neu|1\neu|2|b\n", "eu", std::nullopt},
      {"cells are not trimmed", "Region|BuildConfig\n eu|a\neu|b \n", "eu", "b "},
      {"cell cut at its first bang", "Region|BuildConfig\neu|abc!def\n", "eu", "abc"},
      {"trailing bar makes an empty cell", "Region|BuildConfig|\neu|v|\n", "eu", "v"},
      {"CR kept when no line feed follows", "Region|BuildConfig\neu|v\r", "eu", "v\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version_table(c.body, c.region), c.want) << c.name;
}

TEST(BattlenetVersionTable, AddressIsFormedOnlyFromSafeRegionAndUid) {
  const std::string pattern = "https://{region}.version.example";
  EXPECT_EQ(version_url(pattern, "us", "prometheus"), "https://us.version.example/v2/products/prometheus/versions");
  EXPECT_EQ(version_url(pattern, "eu", "wow_classic-era.1"),
            "https://eu.version.example/v2/products/wow_classic-era.1/versions");
  // A pattern without {region} is used as it stands, and its trailing slash is not doubled.
  EXPECT_EQ(version_url("http://127.0.0.1:9/", "kr", "s2"), "http://127.0.0.1:9/v2/products/s2/versions");
  // The region becomes part of the host name, so anything but a short run of lower-case ASCII
  // letters is refused; one letter is too few and nine are too many.
  for (const char* region : {"", "u", "abcdefghi", "US", "u1", "u.s", "us/x", "us@evil", "ü"})
    EXPECT_EQ(version_url(pattern, region, "s2"), std::nullopt) << region;
  for (const char* uid : {"", ".", "..", "a/b", "a?b", "a%2f", "a b", "a#b", "a\\b"})
    EXPECT_EQ(version_url(pattern, "us", uid), std::nullopt) << uid;
  EXPECT_EQ(effective_region(""), "us");
  EXPECT_EQ(effective_region("eu"), "eu");
}

TEST(BattlenetVersionCache, AnswersKeptForTheirAgeIncludingAbsentOnes) {
  ManualClock clock;
  int fetches = 0;
  std::optional<std::string> next = "one";
  // The fetch function captures next and fetches by reference, so the test can change the answer
  // and count the calls between look-ups.
  VersionCache cache(clock.fn(), [&](std::string_view, std::string_view) {
    ++fetches;
    return next;
  });
  EXPECT_EQ(cache.get("us", "s2"), "one");
  next = "two";
  // Age is counted in whole seconds against a limit of 1800: 1799.999 s is cut to 1799 and still
  // fresh, and the extra millisecond below reaches the limit.
  clock.now += 1799s + 999ms;  // 1799 whole seconds: still fresh
  EXPECT_EQ(cache.get("us", "s2"), "one");
  EXPECT_EQ(fetches, 1);
  clock.now += 1ms;  // 1800 s: stale
  EXPECT_EQ(cache.get("us", "s2"), "two");
  EXPECT_EQ(fetches, 2);
  // Another region is another key.
  EXPECT_EQ(cache.get("eu", "s2"), "two");
  EXPECT_EQ(fetches, 3);
  // A failed fetch is stored as absent and not retried while fresh.
  next.reset();
  EXPECT_EQ(cache.get("kr", "s2"), std::nullopt);
  next = "three";
  EXPECT_EQ(cache.get("kr", "s2"), std::nullopt);
  EXPECT_EQ(fetches, 4);
  // An entry with an absent answer is what tells a failed look-up from one that was never made;
  // the key is region, slash, uid.
  ASSERT_TRUE(cache.entry("kr/s2"));
  EXPECT_EQ(cache.entry("kr/s2")->answer, std::nullopt);
  // A fetch that throws counts as absent.
  VersionCache throwing(clock.fn(), [](std::string_view, std::string_view) -> std::optional<std::string> {
    throw std::runtime_error("x");
  });
  EXPECT_EQ(throwing.get("us", "s2"), std::nullopt);
}

TEST(BattlenetVersionService, LoopbackAnswers) {
  VersionService svc;
  svc.product("withrow", test::Reply::text(200, TABLE));
  svc.product("norow", test::Reply::text(200, "Region!STRING:0|BuildConfig!HEX:16\neu|x\n"));
  // The body is a good table, so the absent answer comes from the status 500 alone.
  svc.product("broken", test::Reply::text(500, TABLE));
  test::Reply slow = test::Reply::text(200, TABLE);
  slow.delay = 2s;
  svc.product("slow", slow);

  EXPECT_EQ(fetch_build_config("us", "withrow"), "aaaa1111");
  EXPECT_EQ(fetch_build_config("eu", "withrow"), "bbbb2222");
  EXPECT_EQ(fetch_build_config("us", "norow"), std::nullopt);
  EXPECT_EQ(fetch_build_config("us", "broken"), std::nullopt);
  EXPECT_EQ(fetch_build_config("us", "missing"), std::nullopt);  // 404
  const auto start = std::chrono::steady_clock::now();
  // The limit of 300 ms runs out before the server's delay of 2 s, and the call must return
  // without waiting for the reply.
  EXPECT_EQ(fetch_build_config("us", "slow", 300ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // No request for an address that cannot be formed.
  const auto before = svc.server.request_count();
  EXPECT_EQ(fetch_build_config("us", "../x"), std::nullopt);
  EXPECT_EQ(fetch_build_config("u$", "withrow"), std::nullopt);
  EXPECT_EQ(svc.server.request_count(), before);

  const auto reqs = svc.server.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/v2/products/withrow/versions");
  EXPECT_EQ(reqs[0].header("user-agent"), "quillmarsh/0.6.0");
}

TEST(BattlenetVersionService, OverlongTableIsAbsent) {
  VersionService svc;
  // The wanted row stands at the start, but the filler makes the whole body longer than
  // MAX_VERSIONS_BODY, and the answer is absent instead of being read from a truncated body.
  svc.product("big", test::Reply::text(200, "Region|BuildConfig\nus|v\n" + std::string(MAX_VERSIONS_BODY, '#')));
  EXPECT_EQ(fetch_build_config("us", "big"), std::nullopt);
}

TEST(BattlenetUpdates, MarksGamesWhoseBuildConfigDiffers) {
  VersionService svc;
  svc.product("same", test::Reply::text(200, "Region|BuildConfig\nus|abc\n"));
  svc.product("other", test::Reply::text(200, "Region|BuildConfig\nus|abc\n"));
  svc.product("upper", test::Reply::text(200, "Region|BuildConfig\nus|abc\n"));
  svc.product("nolocal", test::Reply::text(200, "Region|BuildConfig\nus|abc\n"));
  svc.product("euonly", test::Reply::text(200, "Region|BuildConfig\nus|zzz\neu|abc\n"));
  svc.product("down", test::Reply::text(404, ""));

  Agent agent;
  // Expected flags, in this order: "same" agrees; "other" differs; "upper" differs only in case,
  // which counts; "nolocal" has no build to compare; "euonly" is compared with the eu row "abc",
  // not the us row; "down" gets no answer.
  agent.product_db(record("same", settings("C:\\G\\same"), base(true, "1", "abc")) +
                   record("other", settings("C:\\G\\other", "us"), base(true, "1", "old")) +
                   record("upper", settings("C:\\G\\upper"), base(true, "1", "ABC")) +
                   record("nolocal", settings("C:\\G\\nolocal"), base(true, "1", "")) +
                   record("euonly", settings("C:\\G\\euonly", "eu"), base(true, "1", "old")) +
                   record("down", settings("C:\\G\\down"), base(true, "1", "old")));
  ManualClock clock;
  // The cache runs real fetches against the loopback server but ages by the manual clock.
  VersionCache cache(clock.fn(), [](std::string_view r, std::string_view u) { return fetch_build_config(r, u); });
  std::vector<std::string> unanswered;
  auto games = mark_updates(installed_games_in(agent.folder), cache, {}, &unanswered);
  EXPECT_EQ(unanswered, std::vector<std::string>{"down"});
  ASSERT_EQ(uids(games), (std::vector<std::string>{"same", "other", "upper", "nolocal", "euonly", "down"}));
  std::vector<bool> pending;
  for (const auto& g : games) pending.push_back(g.update_pending);
  EXPECT_EQ(pending, (std::vector<bool>{false, true, true, false, true, false}));
  // The empty region was looked up as "us" (its key), the eu one as "eu".
  EXPECT_TRUE(cache.entry("us/same"));
  EXPECT_TRUE(cache.entry("eu/euonly"));
  EXPECT_FALSE(cache.entry("/same"));

  // A second scan within the time asks nothing, also not for the 404.
  const auto count = svc.server.request_count();
  // One request for each of the six games, "nolocal" included although its flag stays false.
  EXPECT_EQ(count, 6u);
  clock.now += 1799s;
  games = mark_updates(installed_games_in(agent.folder), cache);
  EXPECT_EQ(svc.server.request_count(), count);
  EXPECT_TRUE(games[1].update_pending);

  // A stop request ends the look-ups; the rest stay false.
  std::stop_source stop;
  stop.request_stop();
  // The entries are now 3599 s old, so each would need a new fetch; with the stop requested none
  // is made, and the stale answers are not used either.
  clock.now += 1800s;
  unanswered.clear();
  games = mark_updates(installed_games_in(agent.folder), cache, stop.get_token(), &unanswered);
  EXPECT_EQ(svc.server.request_count(), count);
  EXPECT_EQ(unanswered.size(), games.size());
  for (const auto& g : games) EXPECT_FALSE(g.update_pending);
}

TEST(BattlenetCommands, GamesAndRunningThroughTheDispatcher) {
  VersionService svc;
  Agent agent;
  test::AppFixture app;

  // Nothing installed: [] and no request.
  auto a = app.call("battlenet_games_get");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value, Json::array());
  EXPECT_EQ(svc.server.request_count(), 0u);
  a = app.call("battlenet_running_get");
  ASSERT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());

  // One game with an update (a uid of its own, so the process-wide cache is cold).
  svc.product("cmdgame", test::Reply::text(200, "Region|BuildConfig\nus|new\n"));
  // The empty region is looked up as "us", whose build "new" differs from the local "old".
  agent.product_db(record("cmdgame", settings("C:\\Games\\Cmd"), base(true, "2.0", "old", 1999)));
  a = app.call("battlenet_games_get");
  ASSERT_TRUE(a.ok);
  ASSERT_EQ(a.value.size(), 1u);
  EXPECT_EQ(dump_json(a.value[0]),
            R"({"uid":"cmdgame","name":"cmdgame","version":"2.0","install_dir":"C:\\Games\\Cmd","last_played":1,)"
            R"("cover_url":null,"multiplayer":false,"update_pending":true})");
  a = app.call("battlenet_games_get");
  // The second call is answered from the cache, so the count stays at 1 and the flag is still set.
  EXPECT_EQ(svc.server.request_count(), 1u);
  EXPECT_TRUE(a.value[0]["update_pending"].get<bool>());
  // Nothing of this runs.
  a = app.call("battlenet_running_get");
  ASSERT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
}
