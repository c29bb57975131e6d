/*
 * Checks how the answer about games that friends play comes about, from reading a size in a store
 * text up to the JSON of the command. The fixtures build on each other: one adds database helpers
 * and a fixed time to the shared scenario, and two more fill it with a small mixed group and with
 * twelve slow friends. A test first sets the replies of the servers, then asks for a download or a
 * whole answer. It often compares the number of requests too, since that tells a stored row or
 * cached result from a fresh fetch. Time is mostly passed in as a function, so ages are exact to
 * the second.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/clock.hpp"
#include "friends_playing/download.hpp"
#include "friends_playing/playing.hpp"
#include "friends_playing/scenario.hpp"
#include "steam_local/fixture.hpp"

namespace {

using namespace qm;
using namespace std::chrono_literals;
using friends_playing::PlayingDownload;
using qm::test::Game;
using qm::test::Reply;
using qm::test::ME;
using qm::test::ok;
using qm::test::rejected;
using qm::test::sid;
using S = PlayingDownload::Status;
using Src = PlayingDownload::Source;

class FriendsPlaying : public qm::test::Scenario {
 protected:
  // Read once for each test, so the ages in it are counted from one instant however long it runs.
  std::int64_t NOW = clock::unix_now_secs();
  // A clock that stands still at t, to be handed to the functions that take the time as an
  // argument.
  friends_playing::NowFn at(std::int64_t t) {
    return [t] { return t; };
  }
  // Tells three states apart: no row, a row whose bytes are NULL, and a row with a size. The first
  // two both return nullopt, and only present separates them. The database stays locked until the
  // return.
  std::optional<std::int64_t> stored_bytes(std::uint32_t id, bool* present = nullptr) {
    auto c = app.db->lock();
    auto st = (*c)->prepare("SELECT bytes FROM app_storage_requirement WHERE app_id = ?");
    EXPECT_TRUE(st && st->bind_all(id));
    const bool row = st->step().value_or(false);
    if (present) *present = row;
    return row ? st->col_opt_i64(0).value_or(std::nullopt) : std::nullopt;
  }
  bool has_row(std::uint32_t id) {
    bool present = false;
    stored_bytes(id, &present);
    return present;
  }
  // The values go in by position: app id, bytes, time of the fetch. Without bytes the row says
  // that the store was asked and named no size.
  void store_row(std::uint32_t id, std::optional<std::int64_t> bytes, std::int64_t fetched_at) {
    app.exec("INSERT INTO app_storage_requirement VALUES (" + std::to_string(id) + ", " +
             (bytes ? std::to_string(*bytes) : std::string("NULL")) + ", " + std::to_string(fetched_at) + ")");
  }
};

// "Storage: 0.<zeros>1 GB".
std::string tiny_minimum(std::size_t zeros) { return "Storage: 0." + std::string(zeros, '0') + "1 GB"; }

TEST(StorageRequirement, ReadsTheFirstMarkerOfTheListAndPowersOfTen) {
  const std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  // Units are powers of ten, so KB, GiB and a bare G give no size. The order of the marker list
  // decides, not the place in the text: Storage at the end wins over Hard Drive at the start.
  // Sizes too large are held at the maximum, as 99999999999999 TB would be 10^26 bytes. At the
  // other end 0.000000001 GB is exactly one byte, and a tenth of that is no size.
  const struct Case {
    std::string text;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"<strong>Storage:</strong> 50 GB available space", 50'000'000'000ull},
      {"Hard Drive: 1,5 GB", 1'500'000'000ull},
      {"Storage: 500 MB", 500'000'000ull},
      {"Storage: 2 TB", 2'000'000'000'000ull},
      {"Storage: 20GB", 20'000'000'000ull},
      {"Hard Drive: 10 GB, and further on Storage: 20 GB", 20'000'000'000ull},
      {"Storage: 20 GiB", std::nullopt},
      {"Storage: 1.2.3 GB", std::nullopt},
      {"Storage: none", std::nullopt},
      {"OS: Windows 10, Memory: 8 GB RAM", std::nullopt},
      {"<li>HARD DISK SPACE: 3.5 gb</li>", 3'500'000'000ull},
      {"Disk space: 700\xC2\xA0MB", 700'000'000ull},  // no-break space counts as white space
      {"Storage: 40 KB", std::nullopt},
      {"Storage: 0 GB", std::nullopt},
      {"Storage: 5 G", std::nullopt},
      {"Storage: 99999999999999 TB", MAX},
      {"Storage: 99999999999999999999999 TB", MAX},
      {"Storage: 9", std::nullopt},
      {"Storage: 5. GB", 5'000'000'000ull},
      {"Storage: 0.000000001 GB", 1ull},
      // Too small to be told from zero: no size, not the largest one.
      {"Storage: 0.0000000001 GB", std::nullopt},
      {tiny_minimum(308), std::nullopt},
      {tiny_minimum(400), std::nullopt},
      {"Storage: 1" + std::string(400, '0') + " MB", MAX},
  };
  // The message is cut to 40 characters because some of the texts are hundreds of characters long.
  for (const auto& c : cases)
    EXPECT_EQ(friends_playing::storage_requirement_bytes(c.text), c.bytes) << c.text.substr(0, 40);
}

TEST_F(FriendsPlaying, DownloadTakesTheCrowdSizeFirst) {
  // Five samples are enough for the crowd size to count; a test below uses two, which are not.
  crowd_size(10, 5'000'000'000ull, 5);
  EXPECT_EQ(friends_playing::download_for_app(*app.db, 10), (PlayingDownload{S::NeedsSpeedTest, 5'000'000'000ull, Src::Crowd, 0}));
  // Without a speed test the estimate is left out of the JSON, though the struct holds a 0 there.
  EXPECT_EQ(dump_json(friends_playing::to_json(friends_playing::download_for_app(*app.db, 10))),
            R"({"status":"needs_speed_test","size_bytes":5000000000,"size_source":"crowd"})");
  speed_test(100);
  // 5,000,000,000 bytes are 40,000,000,000 bits, or 400 s at the full 100 mbps. The expected 471 s
  // is about 400 / 0.85, so the estimate reckons with less than the measured speed; 4706 s for 50
  // GB has the same ratio.
  EXPECT_EQ(friends_playing::download_for_app(*app.db, 10), (PlayingDownload{S::Ready, 5'000'000'000ull, Src::Crowd, 471}));
  // With a crowd size at hand the store is never asked.
  EXPECT_EQ(store.request_count(), 0u);
}

TEST_F(FriendsPlaying, DownloadFallsBackToTheStoredOrListedRequirement) {
  speed_test(100);
  no_crowd_size(20);
  minimum(20, "<strong>Storage:</strong> 50 GB available space");
  const PlayingDownload ready{S::Ready, 50'000'000'000ull, Src::Requirement, 4706};
  EXPECT_EQ(friends_playing::download_for_app(*app.db, 20), ready);
  EXPECT_EQ(dump_json(friends_playing::to_json(ready)),
            R"({"status":"ready","size_bytes":50000000000,"size_source":"requirement","estimate_seconds":4706})");
  // The fetch also leaves its result in the table, and the second call below is answered from
  // there without a request.
  EXPECT_EQ(stored_bytes(20), 50'000'000'000ll);
  auto asked = store.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target, "/api/appdetails?appids=20&filters=basic");
  // The stored row answers from now on.
  EXPECT_EQ(friends_playing::download_for_app(*app.db, 20), ready);
  EXPECT_EQ(store.request_count(), 1u);

  // A crowd sample count below the minimum counts as no size; without a
  // speed test the listed size still answers.
  crowd_size(21, 9, 2);
  minimum(21, "Storage: 500 MB");
  // Removes the speed but not the size: the answer then names the bytes and asks for a speed test.
  app.exec("DELETE FROM speed_test_result");
  EXPECT_EQ(friends_playing::download_for_app(*app.db, 21), (PlayingDownload{S::NeedsSpeedTest, 500'000'000ull, Src::Requirement, 0}));
  // A speed of 0 mbps gives an estimate of 0 seconds.
  speed_test(0);
  EXPECT_EQ(friends_playing::download_for_app(*app.db, 21), (PlayingDownload{S::Ready, 500'000'000ull, Src::Requirement, 0}));
}

TEST_F(FriendsPlaying, StoredRequirementIsTrustedFor2591999Seconds) {
  no_crowd_size(30);
  minimum(30, "Storage: 2 TB");
  // 2,591,999 s is one second short of 30 days. The stored 7 MB and the listed 2 TB differ, so the
  // size in the answer tells which source gave it.
  store_row(30, 7'000'000, NOW - 2591999);
  EXPECT_EQ(friends_playing::download_for_app(*app.db, 30, at(NOW)), (PlayingDownload{S::NeedsSpeedTest, 7'000'000, Src::Requirement, 0}));
  EXPECT_EQ(store.request_count(), 0u);
  // One second later the row is exactly 30 days old and no longer used, so the store is asked
  // once.
  EXPECT_EQ(friends_playing::download_for_app(*app.db, 30, at(NOW + 1)),
            (PlayingDownload{S::NeedsSpeedTest, 2'000'000'000'000ull, Src::Requirement, 0}));
  EXPECT_EQ(store.request_count(), 1u);
  // A stored row without bytes is trusted just as long.
  store_row(31, std::nullopt, NOW);
  // The default value is the answer for an unknown size. The request count does not move, so a row
  // without bytes also spares the store.
  EXPECT_EQ(friends_playing::download_for_app(*app.db, 31, at(NOW)), PlayingDownload{});
  EXPECT_EQ(store.request_count(), 1u);
}

TEST_F(FriendsPlaying, StoreFailuresWriteNothingButJsonWithoutASizeIsKept) {
  no_crowd_size(40);
  // A failed fetch must not leave a row, since a row without bytes would be believed for 30 days.
  // Each of the three failures here therefore leads to a new request on the next call.
  details(40, Reply::json("{}", 500));
  EXPECT_EQ(friends_playing::download_for_app(*app.db, 40), PlayingDownload{});
  EXPECT_FALSE(has_row(40));
  details(40, Reply::text(200, "<html>not json</html>"));
  EXPECT_EQ(friends_playing::download_for_app(*app.db, 40), PlayingDownload{});
  EXPECT_FALSE(has_row(40));
  // A reply over 16 MiB is no reply, however well formed.
  details(40, Reply::json(R"({"40":{"data":{"pc_requirements":{"minimum":"Storage: 20 GB"}}},"pad":")" +
                          std::string(16u << 20, 'x') + "\"}"));
  EXPECT_EQ(friends_playing::download_for_app(*app.db, 40), PlayingDownload{});
  EXPECT_FALSE(has_row(40));
  EXPECT_EQ(store.request_count(), 3u);

  // Shapes without a readable text, and texts without a size: a row without bytes.
  const char* bodies[] = {R"({"41":{"success":true,"data":{"pc_requirements":[]}}})", R"({"42":{"success":false}})",
                          R"({"43":{"data":{"pc_requirements":{"minimum":"Storage: 20 GiB"}}}})", R"([])"};
  // The bodies belong to the ids 41 to 44 in turn. These replies are proper JSON, so the lack of a
  // size is a result worth keeping, unlike the failures above.
  for (std::uint32_t id = 41; id <= 44; ++id) {
    no_crowd_size(id);
    details(id, Reply::json(bodies[id - 41]));
    EXPECT_EQ(friends_playing::download_for_app(*app.db, id), PlayingDownload{}) << id;
    bool present = false;
    EXPECT_EQ(stored_bytes(id, &present), std::nullopt) << id;
    // The bytes are nullopt in both cases, so only this check tells a kept empty row from a
    // missing one.
    EXPECT_TRUE(present) << id;
  }
  const auto before = store.request_count();
  EXPECT_EQ(friends_playing::download_for_app(*app.db, 41), PlayingDownload{});
  EXPECT_EQ(store.request_count(), before);

  // A size beyond SQLite's integers is no size, on the fetch as on the
  // stored row's later reads (never the largest count, never wrapped).
  no_crowd_size(45);
  // The reader holds this text at the largest unsigned 64-bit number, which a signed SQLite
  // integer cannot take, so the row is written without bytes.
  minimum(45, "Storage: 99999999999999999999999 TB");
  EXPECT_EQ(friends_playing::download_for_app(*app.db, 45), PlayingDownload{});
  bool present = false;
  EXPECT_EQ(stored_bytes(45, &present), std::nullopt);
  EXPECT_TRUE(present);
  EXPECT_EQ(friends_playing::download_for_app(*app.db, 45), PlayingDownload{});
  // The largest count the table keeps is a size.
  no_crowd_size(46);
  // 9,223,372 TB is 9.223372 * 10^18 bytes, just under the signed 64-bit limit of about
  // 9.223372037 * 10^18.
  minimum(46, "Storage: 9223372 TB");
  EXPECT_EQ(friends_playing::download_for_app(*app.db, 46),
            (PlayingDownload{S::NeedsSpeedTest, 9'223'372'000'000'000'000ull, Src::Requirement, 0}));
  EXPECT_EQ(stored_bytes(46), 9'223'372'000'000'000'000ll);
}

// Members: 1 Alice, 2 bob (in game "+40"), 3 Carol (nothing owned), 4 (fetch
// fails), 5 (no summary), 6 alex (nothing owned). The user owns 10 and 60;
// 60 is installed, 70 has an update pending.
class Pipeline : public FriendsPlaying {
 protected:
  void SetUp() override {
    FriendsPlaying::SetUp();
    sign_in();
    members(6);
    // The numbers of a game are the minutes of the last two weeks, the minutes in all and the time
    // last played. Game 30 was last played exactly 14 days ago and drops out; 31 is one second
    // younger and stays. The delay of 80 ms makes this reply arrive after bob's.
    person(sid(1), "Alice",
           {{{10, "Team Game", 30, 300, NOW - 100}, {20, "Solo Game", 100, 100, NOW - 10},
             {30, "Old Game", 0, 50, NOW - 1209600}, {31, "Edge Game", 0, 50, NOW - 1209599}},
            200, 80ms});
    // Game 40 has no recent minutes and was last played long ago, so only being in it right now
    // brings it into the answer.
    person(sid(2), "bob", {{{10, "Team Game (other spelling)", 50, 500, 0}, {40, "Now Game", 0, 7, 1000}}, 200, 0ms},
           "+40");
    person(sid(3), "Carol", {{}, 200, 0ms});
    // The body is complete but the status is 500. Her 999 minutes must not show up in the totals;
    // she only counts as failed.
    person(sid(4), "Dee", {{{10, "Team Game", 999, 999, NOW}}, 500, 0ms});
    // Gets a library but no summary, so the answer has to use the Steam id as the name and leave
    // the avatar empty.
    library(sid(5), {{{10, "Team Game", 50, 60, NOW}, {50, "Unknown", 9, 9, NOW}, {60, "Installed", 5, 5, NOW},
                      {70, "Updating", 5, 5, NOW}},
                     200, 40ms});
    person(sid(6), "alex", {{}, 200, 0ms});
    library(ME, {{{10, "Team Game", 0, 1, 0}, {60, "Installed", 0, 1, 0}}, 200, 0ms});
    // Games 31, 40, 60 and 70 have one category each, all different, and each is enough to count
    // as multiplayer. The three of game 20 are not, even together. Game 50 gets no entry at all.
    categories(10, "[2,1]");
    categories(20, "[2,37,39]");
    categories(30, "[1]");
    categories(31, "[49]");
    categories(40, "[9]");
    categories(60, "[36]");
    categories(70, "[38]", 1999);
    tree.libraries({{tree.root, {60, 70}}});
    // The two manifests differ in StateFlags: with 4 the game is installed and up to date, with 6
    // it is installed with an update pending.
    test::SteamTree::manifest(tree.root, 60, "\t\"name\"\t\t\"Installed\"\n\t\"StateFlags\"\t\t\"4\"\n");
    test::SteamTree::manifest(tree.root, 70, "\t\"name\"\t\t\"Updating\"\n\t\"StateFlags\"\t\t\"6\"\n");
    speed_test(100);
    // The sizes take different ways: 10 has a crowd size, 31 only a listed one, 40 too few samples
    // and a failing store, 70 a listing without a size.
    crowd_size(10, 5'000'000'000ull, 5);
    no_crowd_size(31);
    minimum(31, "Storage: 50 GB");
    crowd_size(40, 1, 2);
    details(40, Reply::json("{}", 500));
    no_crowd_size(70);
    minimum(70, "Memory: 4 GB");
  }
  test::SteamTree tree;
};

// Keeps the order of the answer, so comparing the result checks the ranking as well as the choice
// of games.
std::vector<std::uint32_t> ids(const Json& answer) {
  std::vector<std::uint32_t> out;
  for (const auto& g : answer["games"]) out.push_back(g["app_id"].get<std::uint32_t>());
  return out;
}

TEST_F(Pipeline, AnswersTheMultiplayerGamesOfThePeopleWithWhatItTakesToJoin) {
  auto got = friends_playing::friends_playing(*app.db, friends_playing::Scope::Group, false, at(NOW));
  ASSERT_TRUE(got.has_value()) << friends_playing::error_code(got.error());
  const Json j = Json::parse(*got->text);
  EXPECT_EQ(got->fetched_at, NOW);

  // 20 is single-player, 30 too old, 50 unknown to the store.
  EXPECT_EQ(ids(j), (std::vector<std::uint32_t>{10, 60, 70, 31, 40}));
  EXPECT_EQ(j["friend_count"], 6);
  // Carol and alex answered with empty libraries. Their names are sorted without regard to case;
  // by bytes the capital C would come first.
  EXPECT_EQ(dump_json(j["hidden_friends"]), R"({"count":2,"names":["alex","Carol"]})");
  EXPECT_EQ(j["failed_friends"], 1);
  EXPECT_EQ(j["fetched_at"], NOW);

  const Json& team = j["games"][0];
  // bob's reply came first, so his spelling names the game.
  EXPECT_EQ(team["name"], "Team Game (other spelling)");
  std::vector<std::string> owners;
  for (const auto& f : team["friends"]) owners.push_back(f["persona_name"].get<std::string>());
  EXPECT_EQ(owners, (std::vector<std::string>{sid(5), "bob", "Alice"}));
  // 30 from Alice, 50 from bob and 50 from the friend without a summary. The user's own library
  // and the failed reply add nothing.
  EXPECT_EQ(team["minutes_2weeks"], 130);
  EXPECT_EQ(dump_json(team["friends"][0]), R"({"steam_id":")" + sid(5) + R"(","persona_name":")" + sid(5) +
                                                R"(","avatar_url":"","last_played":)" + std::to_string(NOW) +
                                                R"(,"minutes_2weeks":50,"playtime_minutes":60,"playing_now":false})");
  EXPECT_EQ(team["friends"][1]["last_played"], nullptr);  // 0: never played
  EXPECT_EQ(team["owned"], true);
  EXPECT_EQ(team["installed"], false);
  // The user owns this game, so no price is given; the games not owned below carry one.
  EXPECT_EQ(team["price"], nullptr);
  EXPECT_EQ(dump_json(team["download"]),
            R"({"status":"ready","size_bytes":5000000000,"size_source":"crowd","estimate_seconds":471})");

  std::vector<std::string> keys;
  for (auto it = team.begin(); it != team.end(); ++it) keys.push_back(it.key());
  // Compared as a list in order, so moving a key in the answer fails here just as dropping one
  // does.
  EXPECT_EQ(keys, (std::vector<std::string>{"app_id", "name", "friends", "minutes_2weeks", "owned", "installed",
                                            "update_pending", "price", "download", "cover_url", "header_url"}));

  const Json& installed = j["games"][1];
  EXPECT_EQ(installed["installed"], true);
  EXPECT_EQ(installed["update_pending"], false);
  // Installed and up to date, so there is nothing left to download.
  EXPECT_EQ(installed["download"], nullptr);
  EXPECT_EQ(installed["price"], nullptr);

  const Json& updating = j["games"][2];
  // Installed without being in the user's own library, so the price is still given. The pending
  // update is why a download appears, here with an unknown size.
  EXPECT_EQ(updating["owned"], false);
  EXPECT_EQ(updating["installed"], true);
  EXPECT_EQ(updating["update_pending"], true);
  EXPECT_EQ(dump_json(updating["download"]), R"({"status":"size_unknown"})");
  EXPECT_EQ(updating["price"]["app_id"], 70);
  EXPECT_EQ(updating["price"]["price_cents"], 1999);
  EXPECT_EQ(updating["price"]["price_region"], "US");

  const Json& edge = j["games"][3];
  EXPECT_EQ(edge["friends"][0]["persona_name"], "Alice");
  EXPECT_EQ(dump_json(edge["download"]),
            R"({"status":"ready","size_bytes":50000000000,"size_source":"requirement","estimate_seconds":4706})");
  EXPECT_EQ(edge["price"]["price_cents"], 999);

  const Json& now_game = j["games"][4];
  EXPECT_EQ(now_game["friends"][0]["playing_now"], true);
  // Two crowd samples are too few and the store answers 500, yet the game stays in the list and
  // only its size is unknown.
  EXPECT_EQ(dump_json(now_game["download"]), R"({"status":"size_unknown"})");

  // The fetches of the friends' owned games; the user's own list is the seventh.
  EXPECT_EQ(owned_gauge.count(), 7u);
}

TEST_F(Pipeline, FriendsScopeCountsHiddenFriendsWithoutNames) {
  // This scope takes the people from the Steam friend list instead of the group table; they are
  // the same six, so the games must match.
  for (int n = 1; n <= 6; ++n) steam.friends.push_back(sid(n));
  auto got = friends_playing::friends_playing(*app.db, friends_playing::Scope::Friends, false, at(NOW));
  ASSERT_TRUE(got.has_value());
  const Json j = Json::parse(*got->text);
  EXPECT_EQ(dump_json(j["hidden_friends"]), R"({"count":2,"names":[]})");
  EXPECT_EQ(j["games"].size(), 5u);
}

TEST_F(Pipeline, ResultIsCachedForAnHourPerUserScopeAndPeople) {
  using friends_playing::Scope;
  auto first = friends_playing::friends_playing(*app.db, Scope::Group, false, at(NOW));
  ASSERT_TRUE(first);
  // The number of summary requests shows whether Steam was asked again: it stays the same on a hit
  // and grows on a fresh answer.
  const auto summaries = steam.summary_chunks().size();
  auto again = friends_playing::friends_playing(*app.db, Scope::Group, false, at(NOW + 3599));
  ASSERT_TRUE(again);
  // A hit hands on the stored text itself.
  EXPECT_EQ(again->text, first->text);
  EXPECT_EQ(again->fetched_at, NOW);
  EXPECT_EQ(steam.summary_chunks().size(), summaries);

  // 3599 s still gave the cached answer; at exactly 3600 s it has run out and is built anew.
  auto later = friends_playing::friends_playing(*app.db, Scope::Group, false, at(NOW + 3600));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->fetched_at, NOW + 3600);
  EXPECT_GT(steam.summary_chunks().size(), summaries);
  auto forced = friends_playing::friends_playing(*app.db, Scope::Group, true, at(NOW + 3601));
  EXPECT_EQ(forced->fetched_at, NOW + 3601);
  // The forced answer took the place of the cached one, so its time is what later calls see.
  auto cached = friends_playing::friends_playing(*app.db, Scope::Group, false, at(NOW + 3602));
  EXPECT_EQ(cached->fetched_at, NOW + 3601);

  // Another user signed in never sees the previous user's answer.
  sign_in(sid(99));
  // The cached answer for the first user is only seconds old, so the new time can only come from a
  // separate entry for this user.
  auto other = friends_playing::friends_playing(*app.db, Scope::Group, false, at(NOW + 3603));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->fetched_at, NOW + 3603);
  // A new member is a new key.
  app.exec("INSERT INTO group_member VALUES ('" + sid(7) + "', 'member 7', 'a', 7)");
  auto grown = friends_playing::friends_playing(*app.db, Scope::Group, false, at(NOW + 3604));
  // Still within the hour, but the answer for six people is not reused for seven.
  EXPECT_EQ(Json::parse(*grown->text)["friend_count"], 7);
}

TEST_F(FriendsPlaying, CommandRefusesScopesAndAnswersAnEmptyGroupWithoutSteam) {
  sign_in();
  // Without a key a call that needed Steam would fail, so the success below shows that an empty
  // group is answered before the key is looked up.
  forget_key();
  for (const char* bad : {"Group", "", "friends "})
    EXPECT_EQ(app.call("friends_playing_get", {{"scope", bad}, {"force", false}}), rejected("invalid_scope")) << bad;
  // The frame's argument errors come first, whatever the scope.
  const std::string no_force = "command friends_playing_get missing required key force";
  EXPECT_EQ(app.call("friends_playing_get", {{"scope", "Group"}}), rejected(no_force));
  EXPECT_EQ(app.call("friends_playing_get", {{"scope", "group"}}), rejected(no_force));
  EXPECT_EQ(app.call("friends_playing_get", {{"scope", "Group"}, {"force", "no"}}),
            rejected("invalid args `force` for command `friends_playing_get`: invalid type: string \"no\", expected a boolean"));
  // Neither a refused scope nor an argument error is written to the error log.
  EXPECT_TRUE(app.records().empty());
  auto got = app.call("friends_playing_get", {{"scope", "group"}, {"force", false}});
  ASSERT_TRUE(got.ok) << got.value;
  // The command runs on the real clock, so its time is taken from the answer and put into the
  // expected text.
  const auto t = got.value["fetched_at"].get<std::int64_t>();
  EXPECT_EQ(dump_json(got.value), R"({"games":[],"friend_count":0,"hidden_friends":{"count":0,"names":[]},)"
                                  R"("failed_friends":0,"fetched_at":)" + std::to_string(t) + "}");
  EXPECT_EQ(steam.server.request_count(), 0u);
  EXPECT_EQ(app.call("friends_playing_get", {{"scope", "group"}, {"force", false}}), got);
}

TEST_F(FriendsPlaying, CommandFailuresAreRecordedWithTheirCode) {
  // The three failures follow the order of the checks: signed in first, then the key, then Steam.
  // Each step below removes the cause of the one before.
  EXPECT_EQ(app.call("friends_playing_get", {{"scope", "group"}, {"force", true}}), rejected("not_signed_in"));
  sign_in();
  // At least one member is needed, because an empty group would be answered without asking for the
  // key.
  members(1);
  forget_key();
  EXPECT_EQ(app.call("friends_playing_get", {{"scope", "group"}, {"force", true}}), rejected("no_api_key"));
  ASSERT_TRUE(key_store::set(key_store::STEAM_API_KEY, "KEY"));
  // Empties the cache, so the next lookup finds the key just stored.
  key_store::reset_cache_for_tests();
  // A failing summary request fails the whole call, while a failing library of one friend is only
  // counted in failed_friends.
  steam.fail_summary_request = 1;
  EXPECT_EQ(app.call("friends_playing_get", {{"scope", "group"}, {"force", true}}), rejected("steam_error"));
  EXPECT_EQ(app.records(), (std::vector<std::string>{"not_signed_in@friends_playing", "no_api_key@friends_playing",
                                                     "steam_error@friends_playing"}));
}

// Twelve friends with one game each, every reply 40 ms late.
class InFlight : public FriendsPlaying {
 protected:
  // Replies this slow make calls that run side by side overlap clearly, so the gauges can count
  // them.
  static constexpr auto DELAY = 40ms;
  void SetUp() override {
    FriendsPlaying::SetUp();
    sign_in();
    members(12);
    store_delay = DELAY;
    for (int n = 1; n <= 12; ++n) {
      // Each friend has a different game, ids 101 to 112, so twelve separate size and store
      // lookups are needed.
      const auto id = static_cast<std::uint32_t>(100 + n);
      person(sid(n), "p" + std::to_string(n), {{{id, "G" + std::to_string(n), 10, 10, NOW}}, 200, DELAY});
      categories(id, "[1]");
      no_crowd_size(id, DELAY);
      minimum(id, "Storage: 1 GB");
    }
  }
};

TEST_F(InFlight, AtMostFourOwnedGamesFetchesAndFourDownloadsAtATime) {
  auto got = friends_playing::friends_playing(*app.db, friends_playing::Scope::Group, false, at(NOW));
  ASSERT_TRUE(got);
  EXPECT_EQ(Json::parse(*got->text)["games"].size(), 12u);
  // Twelve friends and the user's own library.
  EXPECT_EQ(owned_gauge.count(), 13u);
  // Never more than four at a time, and more than one: the calls overlap.
  EXPECT_LE(owned_gauge.most_within(DELAY - 5ms), 4u);
  EXPECT_GE(owned_gauge.most_within(DELAY - 5ms), 2u);
  EXPECT_EQ(details_gauge.count(), 12u);
  EXPECT_LE(details_gauge.most_within(DELAY - 5ms), 4u);
  EXPECT_GE(details_gauge.most_within(DELAY - 5ms), 2u);
  EXPECT_LE(size_gauge.most_within(DELAY - 5ms), 4u);
}

TEST_F(InFlight, SizeLookupsOfTheWholeProcessStayWithinSix) {
  std::vector<std::jthread> calls;
  // The calls are forced, so none can take the cached answer of another, and each makes its own
  // twelve lookups.
  for (int c = 0; c < 3; ++c)
    calls.emplace_back([&] { EXPECT_TRUE(friends_playing::friends_playing(*app.db, friends_playing::Scope::Group, true, at(NOW))); });
  // Destroying a jthread joins it, so the gauges are read only after the three calls have ended.
  calls.clear();
  // Three calls with twelve games each.
  EXPECT_EQ(size_gauge.count(), 36u);
  // Each call keeps to four, so three of them could reach twelve; the limit of six has to be
  // shared by the whole process.
  EXPECT_LE(size_gauge.most_within(DELAY - 5ms), 6u);
  EXPECT_GE(size_gauge.most_within(DELAY - 5ms), 5u);  // three calls of four together reach past four
}

}  // namespace
