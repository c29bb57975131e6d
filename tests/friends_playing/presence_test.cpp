/*
 * Drives friends_playing_presence through the whole application against a loopback Steam, checking
 * who is reported as in a game, in which order and with which errors. Each test sets players and
 * failures on the fake, then compares the reply, the requests the fake recorded and the error log.
 * The fake counts summaries requests across all calls of a test, so later counts include the
 * earlier calls.
 */
#include <gtest/gtest.h>

#include "friends_playing/people.hpp"
#include "group/fake_steam.hpp"

namespace {

using namespace qm;
using qm::test::ME;
using qm::test::ok;
using qm::test::rejected;
using qm::test::sid;
using P = qm::test::FakeSteam::Player;

class Presence : public qm::test::SteamApp {};

Json playing(const std::string& id, std::uint32_t app) { return {{"steam_id", id}, {"app_id", app}}; }

TEST_F(Presence, ScopeIsMatchedExactlyAndRefusalsAreNotRecorded) {
  // Signed in first, so that the scope is what gets refused. The request count is read before the
  // two accepted calls, because the friends scope does ask Steam.
  sign_in();
  for (const char* bad : {"Friends", "friends ", " group", "GROUP", "", "all"}) {
    EXPECT_EQ(app.call("friends_playing_presence", {{"scope", bad}}), rejected("invalid_scope")) << bad;
  }
  EXPECT_EQ(steam.server.request_count(), 0u);
  EXPECT_TRUE(app.records().empty());
  EXPECT_EQ(app.call("friends_playing_presence", {{"scope", "group"}}), ok(Json::array()));
  EXPECT_EQ(app.call("friends_playing_presence", {{"scope", "friends"}}), ok(Json::array()));
  EXPECT_EQ(friends_playing::parse_scope("group"), friends_playing::Scope::Group);
  EXPECT_EQ(friends_playing::parse_scope("friends"), friends_playing::Scope::Friends);
}

TEST_F(Presence, EmptyGroupNeedsNobodySignedInNoKeyAndNoRequest) {
  // The empty answer shows that the group is read before the key is needed: with one member
  // stored, the same call without a key is refused with no_api_key.
  forget_key();
  EXPECT_EQ(app.call("friends_playing_presence", {{"scope", "group"}}), ok(Json::array()));
  EXPECT_EQ(steam.server.request_count(), 0u);
  EXPECT_TRUE(app.records().empty());
}

TEST_F(Presence, GroupMembersInGamesFromEveryCall) {
  // The members cover the forms of gameid: "730" and "+440" give app ids, while 2^32 (one past the
  // largest 32-bit value), an absent gameid and an empty one leave the member out.
  members(6);
  steam.player(sid(1), P{"a", "730", "ignored name"});
  steam.player(sid(2), P{"b", "+440", std::nullopt});
  steam.player(sid(3), P{"c", "4294967296", "shortcut"});  // above 32 bits
  steam.player(sid(4), P{"d", std::nullopt, std::nullopt});
  steam.player(sid(5), P{"e", "", std::nullopt});
  // sid(6): Steam has no summary.
  steam.reverse_summaries = true;
  auto first = app.call("friends_playing_presence", {{"scope", "group"}});
  // The fake reverses each reply, so sid(2) comes before sid(1): the answer keeps the reply's
  // order and is not sorted again.
  EXPECT_EQ(first, ok(Json::array({playing(sid(2), 440), playing(sid(1), 730)})));
  EXPECT_EQ(dump_json(first.value), R"([{"steam_id":")" + sid(2) + R"(","app_id":440},{"steam_id":")" + sid(1) +
                                        R"(","app_id":730}])");
  // Nothing is kept: the next call asks again and sees the change.
  steam.player(sid(4), P{"d", "10", std::nullopt});
  auto second = app.call("friends_playing_presence", {{"scope", "group"}});
  EXPECT_EQ(second, ok(Json::array({playing(sid(4), 10), playing(sid(2), 440), playing(sid(1), 730)})));
  EXPECT_EQ(steam.summary_chunks().size(), 2u);
}

TEST_F(Presence, FriendsAreSortedDeduplicatedAndAskedInChunks) {
  sign_in();
  // Steam's friend list out of order, with a duplicate.
  for (int n = 1; n <= 250; ++n) steam.friends.push_back(sid((n * 7919) % 250 + 1));
  // 7919 shares no factor with 250, so the loop has already listed each id once (n = 1 gives
  // sid(170), n = 2 gives sid(89)). Without deduplication this 251st entry would make the last
  // chunk 51 long.
  steam.friends.push_back(sid(17));
  for (int n = 1; n <= 250; ++n) steam.player(sid(n), P{"p", std::to_string(n), std::nullopt});
  steam.reverse_summaries = true;
  auto got = app.call("friends_playing_presence", {{"scope", "friends"}});
  ASSERT_TRUE(got.ok) << got;

  auto friends = steam.requests(qm::test::FRIENDS);
  ASSERT_EQ(friends.size(), 1u);
  EXPECT_EQ(friends[0].raw_query, std::string("key=KEY&steamid=") + ME + "&relationship=friend");
  auto chunks = steam.summary_chunks();
  ASSERT_EQ(chunks.size(), 3u);
  std::vector<std::string> sorted;
  for (int n = 1; n <= 250; ++n) sorted.push_back(sid(n));
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(chunks[0], std::vector<std::string>(sorted.begin(), sorted.begin() + 100));
  EXPECT_EQ(chunks[1], std::vector<std::string>(sorted.begin() + 100, sorted.begin() + 200));
  EXPECT_EQ(chunks[2], std::vector<std::string>(sorted.begin() + 200, sorted.end()));
  std::string last = "key=KEY&steamids=";
  // summary_chunks() works on the decoded parameter; the raw query also pins the comma sent as
  // %2C.
  for (int i = 200; i < 250; ++i) last += (i > 200 ? "%2C" : "") + sorted[static_cast<std::size_t>(i)];
  EXPECT_EQ(steam.requests(qm::test::SUMMARIES)[2].raw_query, last);
  // The answer follows the replies: each chunk reversed.
  ASSERT_EQ(got.value.size(), 250u);
  // Player n is in app n, so the app id is the id's offset. The first chunk is sid(1) to sid(100);
  // reversed, it starts with sorted[99], which is sid(100) in app 100.
  EXPECT_EQ(got.value[0], playing(sorted[99], static_cast<std::uint32_t>(std::stoll(sorted[99]) - 76561198000000000LL)));
  EXPECT_EQ(got.value[100]["steam_id"], sorted[199]);
  EXPECT_EQ(got.value[249]["steam_id"], sorted[200]);

  steam.fail_summary_request = 5;  // the second chunk of the next call
  // The first call made requests 1 to 3, so this one fails at its second, number 5. The 100
  // friends already answered are not returned as a partial list.
  EXPECT_EQ(app.call("friends_playing_presence", {{"scope", "friends"}}), rejected("steam_error"));
  EXPECT_EQ(steam.summary_chunks().size(), 5u);
  EXPECT_EQ(app.records(), (std::vector<std::string>{"steam_error@friends_playing"}));
}

TEST_F(Presence, FailuresAreRecordedUnderFriendsPlaying) {
  EXPECT_EQ(app.call("friends_playing_presence", {{"scope", "friends"}}), rejected("not_signed_in"));
  sign_in();
  steam.friends_status = 403;
  EXPECT_EQ(app.call("friends_playing_presence", {{"scope", "friends"}}), rejected("invalid_api_key"));
  steam.friends_status = 401;  // a private friend list: nobody
  EXPECT_EQ(app.call("friends_playing_presence", {{"scope", "friends"}}), ok(Json::array()));
  members(1);
  forget_key();
  EXPECT_EQ(app.call("friends_playing_presence", {{"scope", "group"}}), rejected("no_api_key"));
  EXPECT_EQ(app.call("friends_playing_presence", {{"scope", "friends"}}), rejected("no_api_key"));
  app.exec("DROP TABLE group_member");
  // The key is still missing, yet the error is db_error: the group table is read first.
  EXPECT_EQ(app.call("friends_playing_presence", {{"scope", "group"}}), rejected("db_error"));
  EXPECT_EQ(app.records(),
            (std::vector<std::string>{"not_signed_in@friends_playing", "invalid_api_key@friends_playing",
                                      "no_api_key@friends_playing", "no_api_key@friends_playing",
                                      "db_error@friends_playing"}));
}

}  // namespace
