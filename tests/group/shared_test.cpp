/*
 * Exercises the two group views, who is playing now and which games the group shares. The
 * GroupViews tests run app commands against a fake Steam server, a database with a game_cache
 * table and a Steam folder tree on disk. A person's library comes from young cached rows, from the
 * server's owned-games route, or fails, and a test picks which by filling those sources before the
 * call. The last two tests need none of this: they pass records straight to the functions that
 * merge libraries and write the answer.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/clock.hpp"
#include "group/fake_steam.hpp"
#include "group/shared.hpp"
#include "steam_local/fixture.hpp"

namespace {

using namespace qm;
using qm::test::ME;
using qm::test::ok;
using qm::test::rejected;
using qm::test::Reply;
using qm::test::sid;

class GroupViews : public qm::test::SteamApp {
 protected:
  void SetUp() override {
    SteamApp::SetUp();
    // The handler looks the reply up on each request, so a test may fill owned at any point before
    // the call that needs it. An id left out of the map gets a 500, which is how tests make one
    // person's library fail.
    steam.server.route("GET", qm::test::OWNED, [this](const qm::test::RecordedRequest& r) {
      std::lock_guard lock(mu);
      auto it = owned.find(r.query_value("steamid").value_or(""));
      if (it == owned.end()) return Reply::json("{}", 500);
      return Reply::json(it->second);
    });
  }
  // Builds a GetOwnedGames reply from app id, name and minutes. The icon is "a" plus the id, so
  // game 10 carries "a10", and game() below expects a URL ending in /10/a10.jpg.
  static std::string library(const std::vector<std::tuple<int, std::string, int>>& games) {
    Json list = Json::array();
    for (auto& [id, name, minutes] : games)
      list.push_back({{"appid", id}, {"name", name}, {"playtime_forever", minutes}, {"img_icon_url", "a" + std::to_string(id)}});
    Json j;
    j["response"]["game_count"] = games.size();
    j["response"]["games"] = std::move(list);
    return dump_json(j);
  }
  // Repeats are kept, so the list tells a library that was fetched again from one served out of
  // the cache.
  std::vector<std::string> owned_asked() {
    std::vector<std::string> out;
    for (auto& r : steam.requests(qm::test::OWNED)) out.push_back(r.query_value("steamid").value_or(""));
    return out;
  }
  std::mutex mu;
  std::map<std::string, std::string> owned;  // steamid -> GetOwnedGames reply (missing: 500)
  qm::test::SteamTree tree;                  // no libraries unless a test writes them
};

// ---- group_playing_get ------------------------------------------------------------

TEST_F(GroupViews, PlayingMembersInSteamsOrder) {
  // Member 6 gets no player entry and member 5 has no game id, so neither may appear in the
  // answer.
  members(8);
  using P = qm::test::FakeSteam::Player;
  steam.player(sid(1), P{"a", "730", "Counter"});
  // The id is too large for 32 bits, so app_id comes out null, but the row and its name stay.
  steam.player(sid(2), P{"b", "12345678901234567890", "Shortcut"});  // a non-Steam game
  steam.player(sid(3), P{"c", "440", std::nullopt});
  // A leading plus still reads as 570. The name holds only a space, a no-break space and a tab,
  // which counts as blank and becomes "a game", as a missing name does for member 3.
  steam.player(sid(4), P{"d", "+570", " \u00a0\t"});
  steam.player(sid(5), P{"e", std::nullopt, "ignored"});  // not in a game
  // A negative id gives null like an oversized one. The name is not blank, so it keeps its outer
  // spaces.
  steam.player(sid(7), P{"g", "-5", " padded "});
  steam.player(sid(8), P{"h", "4294967295", "max"});
  // With the replies reversed, the rows must come out as 8, 7, 4, 3, 2, 1. That shows the view
  // keeps the order of the reply rather than that of the member list.
  steam.reverse_summaries = true;
  auto got = app.call("group_playing_get");
  // app_id is taken as Json so that a row can hold either a number or null.
  auto row = [](const std::string& id, Json app_id, const std::string& name) {
    Json j = Json::object();
    j["steam_id"] = id;
    j["app_id"] = std::move(app_id);
    j["game_name"] = name;
    return j;
  };
  EXPECT_EQ(got, ok(Json::array({row(sid(8), 4294967295u, "max"), row(sid(7), nullptr, " padded "),
                                 row(sid(4), 570, "a game"), row(sid(3), 440, "a game"),
                                 row(sid(2), nullptr, "Shortcut"), row(sid(1), 730, "Counter")})));
  // The members in member order, one request.
  auto chunks = steam.summary_chunks();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], (std::vector<std::string>{sid(1), sid(2), sid(3), sid(4), sid(5), sid(6), sid(7), sid(8)}));
}

TEST_F(GroupViews, PlayingWithAnEmptyGroupNeedsNoKeyAndFailuresAreRecorded) {
  forget_key();
  // An empty group is answered before the key matters: the call succeeds with no key set and sends
  // nothing.
  EXPECT_EQ(app.call("group_playing_get"), ok(Json::array()));
  EXPECT_EQ(steam.server.request_count(), 0u);
  members(1);
  EXPECT_EQ(app.call("group_playing_get"), rejected("no_api_key"));
  ASSERT_TRUE(key_store::set(key_store::STEAM_API_KEY, "KEY"));
  // Makes the next call read the key from the store again instead of relying on what was cached
  // while there was none.
  key_store::reset_cache_for_tests();
  steam.fail_summary_request = 1;
  EXPECT_EQ(app.call("group_playing_get"), rejected("steam_error"));
  app.exec("DROP TABLE group_member");
  EXPECT_EQ(app.call("group_playing_get"), rejected("db_error"));
  // One record for each failed call, in call order. The empty answer at the start left none.
  EXPECT_EQ(app.records(), (std::vector<std::string>{"no_api_key@group", "steam_error@group", "db_error@group"}));
}

// ---- group_shared_games ------------------------------------------------------------

Json owner(const std::string& id, std::uint32_t minutes) { return {{"steam_id", id}, {"playtime_minutes", minutes}}; }

// Builds one expected game. The total is passed in rather than summed from the owners, so each
// test states the sum it expects. Keys are set in the order of the answer's text, because one test
// compares dumped text.
Json game(std::uint32_t id, const std::string& name, bool installed, std::uint64_t total, Json owners, bool all) {
  Json j = Json::object();
  j["app_id"] = id;
  j["name"] = name;
  j["icon_url"] = "https://media.example/steamcommunity/public/images/apps/" + std::to_string(id) + "/a" +
                  std::to_string(id) + ".jpg";
  j["host_installed"] = installed;
  j["installed_count"] = installed ? 1 : 0;
  j["total_playtime_minutes"] = total;
  j["owners"] = std::move(owners);
  j["all_members_own"] = all;
  return j;
}

TEST_F(GroupViews, SharedGamesAcrossHostAndMembers) {
  sign_in();
  members(4);
  // The host's library comes first and names the games it shares: 10 stays "Portal" although
  // member 1 calls it "PORTAL". Minutes add up over the owners, 100 + 3 = 103 for game 10 and 5 +
  // 7 = 12 for game 20.
  owned[ME] = library({{10, "Portal", 100}, {20, "alpha", 5}, {30, "Zeta", 0}});
  owned[sid(1)] = library({{40, "portal", 9}, {10, "PORTAL", 3}, {20, "Alpha", 7}});
  owned[sid(2)] = R"({"response":{}})";  // game details hidden
  // sid(3): Steam fails and nothing is cached.
  owned[sid(4)] = R"({"response":{"game_count":0}})";  // owns nothing
  // 10 is installed, 20 only partly.
  tree.libraries({{tree.root, {10, 20}}});
  qm::test::SteamTree::manifest(tree.root, 10, "\t\"name\"\t\t\"Portal\"\n\t\"StateFlags\"\t\t\"4\"\n");
  // Game 20 is listed in the library and has a manifest, yet host_installed is expected to be
  // false: the state flags decide, not the presence of the files.
  qm::test::SteamTree::manifest(tree.root, 20, "\t\"name\"\t\t\"alpha\"\n\t\"StateFlags\"\t\t\"1026\"\n");

  const auto before = qm::clock::unix_now_secs();
  auto got = app.call("group_shared_games");
  ASSERT_TRUE(got.ok) << got;
  Json want = Json::object();
  // Equal names ("Portal", "portal") keep the order in which the games first appeared.
  want["games"] = Json::array({
      game(20, "alpha", false, 12, Json::array({owner(ME, 5), owner(sid(1), 7)}), true),
      game(10, "Portal", true, 103, Json::array({owner(ME, 100), owner(sid(1), 3)}), true),
      game(40, "portal", false, 9, Json::array({owner(sid(1), 9)}), false),
      game(30, "Zeta", false, 0, Json::array({owner(ME, 0)}), false),
  });
  // Hidden details, a failed request and a count of zero all land in the same list. These three
  // people also drop out of the all_members_own test, which is why games 20 and 10 are true with
  // just the host and member 1 as owners.
  want["private_member_ids"] = Json::array({sid(2), sid(3), sid(4)});
  // The exact time can't be known beforehand, so it is held between two clock readings and then
  // copied into the expected value, which lets the whole text be compared.
  const auto at = got.value.at("generated_at").get<std::int64_t>();
  EXPECT_GE(at, before);
  EXPECT_LE(at, qm::clock::unix_now_secs());
  want["generated_at"] = at;
  EXPECT_EQ(dump_json(got.value), dump_json(want));
  EXPECT_EQ(owned_asked(), (std::vector<std::string>{ME, sid(1), sid(2), sid(3), sid(4)}));
  EXPECT_TRUE(app.records().empty());  // a member's failure is not recorded

  // The loaded libraries now come from the cache; the others are asked again.
  auto again = app.call("group_shared_games");
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.value["games"], want["games"]);
  // The list runs on from the first call: five ids from then, followed by the three whose
  // libraries did not load. The host and member 1 are not asked a second time.
  EXPECT_EQ(owned_asked(), (std::vector<std::string>{ME, sid(1), sid(2), sid(3), sid(4), sid(2), sid(3), sid(4)}));
}

TEST_F(GroupViews, SharedGamesOfTheHostAloneAndOfMembersAlone) {
  sign_in();
  owned[ME] = library({{1, "b", 2}, {2, "a", 1}});
  auto alone = app.call("group_shared_games");
  ASSERT_TRUE(alone.ok) << alone;
  // Sorted by name, so game 2 ("a") precedes game 1 ("b") although Steam listed it second. With
  // nobody else in the group, the host alone makes all_members_own true.
  EXPECT_EQ(alone.value["games"], Json::array({game(2, "a", false, 1, Json::array({owner(ME, 1)}), true),
                                               game(1, "b", false, 2, Json::array({owner(ME, 2)}), true)}));
  EXPECT_EQ(alone.value["private_member_ids"], Json::array());

  // Without a key the host's library fails; members with a young cache need none.
  app.exec("DELETE FROM game_cache");
  forget_key();
  members(2);
  const auto now = std::to_string(qm::clock::unix_now_secs());
  app.exec("INSERT INTO game_cache (steam_id, app_id, name, playtime_minutes, icon_url, fetched_at) VALUES ('" +
           sid(1) + "', 7, 'x', 4, NULL, " + now + "), ('" + sid(2) + "', 7, 'x', 6, NULL, " + now + ")");
  // The server's count includes the earlier call, so the check is that it does not grow.
  const auto asked = steam.server.request_count();
  auto members_only = app.call("group_shared_games");
  ASSERT_TRUE(members_only.ok) << members_only;
  EXPECT_EQ(steam.server.request_count(), asked);
  EXPECT_EQ(members_only.value["private_member_ids"], Json::array({ME}));
  // Both members own game 7, 4 + 6 = 10 minutes. all_members_own is true even though the host is
  // missing, since it counts only people whose libraries loaded.
  Json only = game(7, "x", false, 10, Json::array({owner(sid(1), 4), owner(sid(2), 6)}), true);
  only["icon_url"] = nullptr;
  EXPECT_EQ(members_only.value["games"], Json::array({only}));
}

// A member whose cached rows fail to read part way adds nothing and is
// private; a member whose rows are old is asked of Steam.
TEST_F(GroupViews, SharedGamesFromBrokenAndOldCaches) {
  sign_in();
  members(2);
  const auto now = qm::clock::unix_now_secs();
  const auto at = std::to_string(now);
  // Ten million seconds is about 115 days, old enough for the cached rows to be refreshed.
  const auto old = std::to_string(now - 10'000'000);
  // The text 'oops' in the minutes column makes member 1's rows fail. Their good rows must vanish
  // too: game 4 is absent from the answer, and their 3 minutes are not added to game 1.
  app.exec("INSERT INTO game_cache (steam_id, app_id, name, playtime_minutes, icon_url, fetched_at) VALUES "
           "('" + std::string(ME) + "', 1, 'a', 5, NULL, " + at + "), ('" + std::string(ME) + "', 2, 'b', 1, NULL, " + at + "), "
           "('" + sid(1) + "', 1, 'a', 3, NULL, " + at + "), ('" + sid(1) + "', 4, 'd', 2, NULL, " + at + "), "
           "('" + sid(1) + "', 3, 'c', 'oops', NULL, " + at + "), "
           "('" + sid(2) + "', 1, 'a', 9, NULL, " + old + ")");
  owned[sid(2)] = library({{1, "A again", 2}, {5, "e", 8}});

  auto got = app.call("group_shared_games");
  ASSERT_TRUE(got.ok) << got;
  // 5 from the host plus 2 from the fresh reply makes 7; the 9 minutes in member 2's old row are
  // replaced, not added.
  Json a = game(1, "a", false, 7, Json::array({owner(ME, 5), owner(sid(2), 2)}), true);
  // Member 2's reply does carry an icon for game 1, but the host's entry came first and has none,
  // so the merged game keeps null.
  a["icon_url"] = nullptr;
  Json b = game(2, "b", false, 1, Json::array({owner(ME, 1)}), false);
  b["icon_url"] = nullptr;
  EXPECT_EQ(got.value["games"], Json::array({a, b, game(5, "e", false, 8, Json::array({owner(sid(2), 8)}), false)}));
  EXPECT_EQ(got.value["private_member_ids"], Json::array({sid(1)}));
  // Only the old cache leads to a request. Rows that fail to read make the member private without
  // asking Steam.
  EXPECT_EQ(owned_asked(), (std::vector<std::string>{sid(2)}));
}

TEST_F(GroupViews, SharedGamesFailOnlyOnTheHostOrTheGroup) {
  // Signing in is required even when the group is empty. Member failures only add to the private
  // list, while a missing host or an unreadable group table fails the whole command.
  EXPECT_EQ(app.call("group_shared_games"), rejected("not_signed_in"));
  sign_in();
  app.exec("DROP TABLE group_member");
  EXPECT_EQ(app.call("group_shared_games"), rejected("db_error"));
  EXPECT_EQ(app.records(), (std::vector<std::string>{"not_signed_in@group", "db_error@group"}));
}

// The command's answer, written while the young caches are read, is the text
// shared_games and shared_games_text make, over libraries of every kind:
// overlapping games named differently by each person, names equal but for
// case (ASCII and not), names to escape, icons absent and empty, caches that
// fail to read on their first and on a late row, an old cache refreshed from
// Steam, an old cache Steam fails to refresh, no cache at all.
TEST_F(GroupViews, SharedGamesAnswerIsTheTextOfTheRecords) {
  const std::int64_t now = qm::clock::unix_now_secs();
  // A clock that stands still gives both runs the same generated_at; otherwise the texts could
  // differ by a second.
  const group::NowFn clock = [now] { return now; };
  const std::string young = std::to_string(now);
  const std::string old = std::to_string(now - 10'000'000);
  // Name, minutes and icon are pasted in as SQL expressions, not as quoted values. Callers can
  // therefore pass NULL, a blob such as X'00' or a concatenation with char(9), and must quote
  // plain text themselves.
  auto rows = [](const std::string& id, const std::string& at,
                 const std::vector<std::tuple<int, std::string, std::string, std::string>>& games) {
    std::string sql;
    for (auto& [app_id, name, minutes, icon] : games)
      sql += std::string(sql.empty() ? "" : ", ") + "('" + id + "', " + std::to_string(app_id) + ", " + name + ", " +
             minutes + ", " + icon + ", " + at + ", NULL, NULL)";
    return "INSERT INTO game_cache (steam_id, app_id, name, playtime_minutes, icon_url, fetched_at, last_played, "
           "playtime_2weeks) VALUES " + sql;
  };
  // Run before each of the two calls being compared. Loading a library from Steam fills the cache,
  // so without a reset the second call would find member 4 young and take a different path from
  // the first.
  auto caches = [&] {
    app.exec("DELETE FROM game_cache");
    // The literal for game 50 is split after \x89 because a hex escape swallows every hex digit
    // that follows, and "a" is one.
    app.exec(rows(ME, young, {{10, "'Portal'", "100", "'https://i/10.jpg'"},
                              {20, "'alpha'", "5", "NULL"},
                              {30, "'Zeta \"q\" \\ ' || char(9)", "0", "''"},
                              {50, "'\xc3\x89" "a'", "4000000000", "NULL"},
                              {60, "'b'", "1", "'https://i/60.jpg'"}}));
    app.exec(rows(sid(1), young, {{40, "'portal'", "9", "NULL"},
                                  {10, "'PORTAL'", "3", "'https://other/10.jpg'"},
                                  {20, "'Alpha'", "7", "NULL"},
                                  {51, "'\xc3\xa9" "a'", "4000000000", "'x'"},
                                  {70, "'eb'", "2", "NULL"}}));
    // Member 2's rows fail on a late row, after games new and old were read.
    app.exec(rows(sid(2), young, {{10, "'a'", "1", "NULL"}, {80, "'b'", "2", "NULL"}, {81, "'c'", "'oops'", "NULL"}}));
    // Member 3's rows fail on the first row.
    app.exec(rows(sid(3), young, {{10, "'a'", "1", "X'00'"}, {90, "'z'", "2", "NULL"}}));
    // Member 4's cache is old: Steam answers. Member 5's is old and Steam fails.
    app.exec(rows(sid(4), old, {{10, "'portal (old)'", "1", "NULL"}}));
    // Neither member 5 nor member 6 has an entry in owned, so the route answers 500 for both.
    app.exec(rows(sid(5), old, {{20, "'ALPHA'", "11", "NULL"}, {95, "'Old only'", "12", "NULL"}}));
    // Member 6 has nothing cached and Steam fails.
  };
  owned[sid(4)] = library({{10, "Portal", 30}, {41, "PORTAL", 1}, {96, "new", 2}});
  // Game 51 is in member 1's library but not in the host's, so an installed game that the host
  // does not list is compared too.
  tree.libraries({{tree.root, {10, 51}}});
  qm::test::SteamTree::manifest(tree.root, 10, "\t\"name\"\t\t\"Portal\"\n\t\"StateFlags\"\t\t\"4\"\n");
  qm::test::SteamTree::manifest(tree.root, 51, "\t\"name\"\t\t\"ea\"\n\t\"StateFlags\"\t\t\"4\"\n");

  // Runs both paths from equal caches and compares their text. raw_json_text must yield a value,
  // which shows that the answer carries finished text. A failed ASSERT leaves only this lambda, so
  // the later cases still run, and what names the one that failed.
  auto compare = [&](const char* what) {
    caches();
    auto records = group::shared_games(*app.db, clock);
    caches();
    auto answer = group::shared_games_answer(*app.db, clock);
    ASSERT_TRUE(records && answer) << what;
    ASSERT_TRUE(raw_json_text(*answer)) << what;
    EXPECT_EQ(*raw_json_text(*answer), group::shared_games_text(*records)) << what;
  };
  EXPECT_EQ(group::shared_games_answer(*app.db, clock).error().kind, group::GroupError::not_signed_in().kind);
  sign_in();
  compare("the host alone");
  members(6);
  compare("the host and six members");
  // The old user row has to go so that sid(7) becomes the host. The cached rows written for ME
  // then belong to nobody in the group.
  app.exec("DELETE FROM user");
  sign_in(sid(7));  // a host with nothing cached, Steam failing
  compare("a host whose library fails");
  // The opening bracket is part of the searched text, so the host's id must be the first one in
  // the list.
  EXPECT_NE(raw_json_text(*group::shared_games_answer(*app.db, clock))->find(R"("private_member_ids":[")" + sid(7)),
            std::string::npos);
}

TEST(SharedGames, CombineCountsOwnersAgainstLoadedPeople) {
  auto g = [](std::uint32_t id, std::string name, std::uint32_t minutes) {
    db::CachedGame c;
    c.app_id = id;
    c.name = std::move(name);
    c.playtime_minutes = minutes;
    return c;
  };
  std::vector<group::PersonGames> people = {
      {"h", {g(1, "Éa", 4'000'000'000u), g(2, "éa", 1)}},
      {"m", {g(1, "other spelling", 4'000'000'000u), g(3, "eb", 0)}},
  };
  // The second argument holds the installed app ids. Game 3 is owned only by "m", yet
  // host_installed is true: installation is matched by id, not by who owns the game.
  auto games = group::combine_libraries(people, {3});
  ASSERT_EQ(games.size(), 3u);
  // "eb" < "éa" byte by byte; "Éa" and "éa" tie and keep their first appearance.
  EXPECT_EQ(games[0].app_id, 3u);
  EXPECT_TRUE(games[0].host_installed);
  EXPECT_EQ(games[0].installed_count, 1u);
  // Game 1 has two owners among two loaded people, so all_members_own holds; game 2 has one of
  // two. The differing names for game 1 do not split it, as games are merged by id.
  EXPECT_EQ(games[1].app_id, 1u);
  EXPECT_EQ(games[1].name, "Éa");
  EXPECT_EQ(games[1].total_playtime_minutes, 8'000'000'000ull);  // summed in 64 bits
  EXPECT_TRUE(games[1].all_members_own);
  EXPECT_EQ(games[2].app_id, 2u);
  EXPECT_FALSE(games[2].all_members_own);
}

}  // namespace

// The answer written as text is the text of the tree.
TEST(SharedGamesText, SameTextAsTheTree) {
  group::SharedGames shared;
  shared.generated_at = std::numeric_limits<std::int64_t>::max();
  // The first game takes the largest id, minutes and total, where a narrower or floating type
  // would print other digits, and a name with characters to escape. The second name ends in a lone
  // UTF-8 lead byte, which both writers must treat alike, and has no icon and no owners.
  shared.games = {
      group::SharedGame{4'294'967'295u, "Caf\xc3\xa9 \xf0\x9f\x8e\xae \"q\" \\ \n", std::string("https://icon"), true, 1,
                        std::numeric_limits<std::uint64_t>::max(),
                        {{"76561198000000001", 4'294'967'295u}, {"76561198000000002", 0}}, true},
      group::SharedGame{1, "bad \xc3", std::nullopt, false, 0, 0, {}, false},
  };
  EXPECT_EQ(group::shared_games_text(shared), dump_json(group::shared_games_json(shared)));
  shared.private_member_ids = {"76561198000000003", "x\"y"};
  EXPECT_EQ(group::shared_games_text(shared), dump_json(group::shared_games_json(shared)));
  // A default record checks the empty lists, where a hand-written separator or bracket is easily
  // misplaced.
  EXPECT_EQ(group::shared_games_text({}), dump_json(group::shared_games_json({})));
}
