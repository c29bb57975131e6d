/*
 * Tests friends_list and friend_add against a loopback Steam, from the input or friend list
 * through the Steam requests to the stored members and the error log. Most cases go through
 * app.call; where the time or the interleaving matters, group::add_friend is called directly with
 * a clock of the test's own. The order of the checks inside a command is tested by breaking
 * several things at once and seeing which error wins.
 */
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "group/error.hpp"
#include "group/friends.hpp"
#include "group/fake_steam.hpp"

namespace {

using namespace qm;
using qm::test::ME;
using qm::test::ok;
using qm::test::rejected;
using qm::test::sid;

class Friends : public qm::test::SteamApp {};

// The avatar address is built from the id just as the fake builds it, so a summary matched to the
// wrong friend would show.
Json entry(const std::string& id, const std::string& name, bool in_group) {
  Json j = Json::object();
  j["steam_id"] = id;
  j["persona_name"] = name;
  j["avatar_url"] = "https://avatars.example/" + id + ".jpg";
  j["in_group"] = in_group;
  return j;
}

TEST_F(Friends, ListIsSortedByUnicodeLowerCaseAndMarksMembers) {
  sign_in();
  // Steam's order: equal keys keep it; a friend without a summary is left out.
  const std::vector<std::pair<int, std::string>> friends = {
      {1, "bob"}, {2, "Émile"}, {3, "alice"}, {4, "Bob"}, {5, "émile"}, {6, "Zed"}, {7, "ab"}, {8, ""}};
  for (auto& [n, name] : friends) {
    steam.friends.push_back(sid(n));
    steam.player(sid(n), name);
  }
  steam.friends.push_back(sid(99));  // no summary
  // The stored name differs from Steam's "Bob" on purpose: the row decides in_group, while the
  // name shown comes from the summary.
  app.exec("INSERT INTO group_member VALUES ('" + sid(4) + "', 'old name', 'x', 5)");

  auto got = app.call("friends_list");
  // Lower-cased, "bob" and "Bob" are equal and so are "Émile" and "émile", so each pair keeps
  // Steam's order: 1 before 4, 2 before 5. The é sorts after z, which puts both behind "Zed".
  Json want = Json::array({entry(sid(8), "", false), entry(sid(7), "ab", false), entry(sid(3), "alice", false),
                           entry(sid(1), "bob", false), entry(sid(4), "Bob", true), entry(sid(6), "Zed", false),
                           entry(sid(2), "Émile", false), entry(sid(5), "émile", false)});
  EXPECT_EQ(got, ok(want));

  auto f = steam.requests(qm::test::FRIENDS);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].raw_query, std::string("key=KEY&steamid=") + ME + "&relationship=friend");
  // One summaries request with the friends in Steam's order.
  auto chunks = steam.summary_chunks();
  ASSERT_EQ(chunks.size(), 1u);
  // Eight friends with a summary plus sid(99), which is asked for but missing from the answer.
  EXPECT_EQ(chunks[0].size(), 9u);
  EXPECT_EQ(chunks[0][0], sid(1));
  EXPECT_EQ(chunks[0][8], sid(99));
  EXPECT_TRUE(app.records().empty());
}

TEST_F(Friends, PrivateListAnswersEmptyWithoutSummariesOrGroupRead) {
  sign_in();
  steam.friends_status = 401;
  // A broken group table would fail any read of it.
  app.exec("DROP TABLE group_member");
  EXPECT_EQ(app.call("friends_list"), ok(Json::array()));
  // The one request is the friend list itself; a 401 there means a private list and is not an
  // error.
  EXPECT_EQ(steam.server.request_count(), 1u);
  EXPECT_TRUE(app.records().empty());
}

TEST_F(Friends, ListFailures) {
  EXPECT_EQ(app.call("friends_list"), rejected("not_signed_in"));
  sign_in();
  steam.friends_status = 403;
  EXPECT_EQ(app.call("friends_list"), rejected("invalid_api_key"));
  steam.friends_status = 500;
  EXPECT_EQ(app.call("friends_list"), rejected("steam_error"));
  steam.friends_status = 200;
  steam.friends = {sid(1)};
  steam.player(sid(1), "one");
  // Steam now answers in full, so the missing table is what fails. Once the key is gone too,
  // no_api_key wins: here the key is needed before the group is read.
  app.exec("DROP TABLE group_member");
  EXPECT_EQ(app.call("friends_list"), rejected("db_error"));
  forget_key();
  EXPECT_EQ(app.call("friends_list"), rejected("no_api_key"));
  EXPECT_EQ(app.records(), (std::vector<std::string>{"not_signed_in@group", "invalid_api_key@group",
                                                     "steam_error@group", "db_error@group", "no_api_key@group"}));
}

TEST_F(Friends, TwoHundredFiftyFriendsAskInChunksAndTheSecondFailing) {
  sign_in();
  for (int n = 250; n >= 1; --n) {  // Steam's order, kept as the chunks' order
    steam.friends.push_back(sid(n));
    // Adding 1000 gives all names four digits, p1001 to p1250, so text order equals number order;
    // plain numbers would sort "p10" before "p2".
    steam.player(sid(n), "p" + std::to_string(1000 + n));
  }
  auto got = app.call("friends_list");
  ASSERT_TRUE(got.ok) << got;
  ASSERT_EQ(got.value.size(), 250u);
  // sid(1) was asked for last, in the third chunk, yet comes first: sorting happens after all
  // chunks are joined.
  EXPECT_EQ(got.value[0]["steam_id"], sid(1));
  auto chunks = steam.summary_chunks();
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 100u);
  EXPECT_EQ(chunks[1].size(), 100u);
  EXPECT_EQ(chunks[2].size(), 50u);
  EXPECT_EQ(chunks[0].front(), sid(250));
  EXPECT_EQ(chunks[1].front(), sid(150));
  EXPECT_EQ(chunks[2].back(), sid(1));

  steam.fail_summary_request = 5;  // the second chunk of the next call
  EXPECT_EQ(app.call("friends_list"), rejected("steam_error"));
  EXPECT_EQ(steam.summary_chunks().size(), 5u);  // no third request after the failure
  EXPECT_EQ(app.records(), (std::vector<std::string>{"steam_error@group"}));
}

// ---- friend_add ----------------------------------------------------------------

TEST_F(Friends, AddResolvesInputsInTheirOrder) {
  sign_in();
  steam.player(sid(1), "one");
  steam.player(sid(2), "two");
  steam.vanity["two"] = R"({"response":{"success":1,"steamid":")" + sid(2) + R"("}})";
  steam.vanity["me"] = R"({"response":{"success":1,"steamid":")" + std::string(ME) + R"("}})";
  steam.vanity["gone"] = R"({"response":{"success":1}})";
  // The 16 digits left after dropping the first digit of sid(1) are registered as a vanity name,
  // so a lookup for them succeeds and can be told from an id taken directly.
  steam.vanity[sid(1).substr(1)] = R"({"response":{"success":1,"steamid":")" + sid(1) + R"("}})";

  struct Case {
    std::string input;
    std::optional<std::string> vanity_asked;  // the vanity text sent, none: no lookup
    std::string outcome;                      // a member's id, or an error code
  };
  const std::string digits16 = sid(1).substr(1);
  const Case cases[] = {
      {" \t" + sid(1) + "\u3000\n", std::nullopt, sid(1)},      // 17 ASCII digits inside Unicode white space
      {digits16, digits16, sid(1)},                               // 16 digits: a vanity name
      {sid(1) + "0", sid(1) + "0", "vanity_not_resolved"},        // 18 digits
      {digits16.substr(0, 15) + "\u0663" + "0", digits16.substr(0, 15) + "\u0663" + "0", "vanity_not_resolved"},
      {"  two ", "two", sid(2)},
      {"gone", "gone", "vanity_not_resolved"},                    // success 1 without an id
      {"nobody", "nobody", "vanity_not_resolved"},                // success 42
      {"https://steamcommunity.com/id/two/", "https://steamcommunity.com/id/two/", "vanity_not_resolved"},
      {ME, std::nullopt, "self_add"},
      {"me", "me", "self_add"},
      {sid(3), std::nullopt, "no_player"},                        // Steam has no summary
  };
  for (const auto& c : cases) {
    // The fake keeps the requests of all cases; the count taken here cuts out those made by this
    // one.
    const auto before = steam.server.requests().size();
    auto got = app.call("friend_add", {{"input", c.input}});
    auto all = steam.server.requests();
    std::vector<qm::test::RecordedRequest> made(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // Length tells the two kinds of outcome apart: an id has 17 characters, and none of the error
    // codes in the table does.
    if (c.outcome.size() == 17) {
      ASSERT_TRUE(got.ok) << c.input << " " << got;
      EXPECT_EQ(got.value["steam_id"], c.outcome) << c.input;
    } else {
      EXPECT_EQ(got, rejected(c.outcome)) << c.input;
    }
    if (c.vanity_asked) {
      // The lookup has to be the first request, since the player's id is not known before it.
      ASSERT_FALSE(made.empty()) << c.input;
      EXPECT_EQ(made[0].path, qm::test::VANITY) << c.input;
      EXPECT_EQ(made[0].query_value("vanityurl"), *c.vanity_asked) << c.input;
    } else {
      for (const auto& r : made) EXPECT_NE(r.path, qm::test::VANITY) << c.input;
    }
  }
  // Only the resolved players were stored; a failed addition wrote nothing.
  auto stored = group::load_members(*app.db);
  ASSERT_TRUE(stored);
  // Three cases succeed, but two of them add sid(1), which stays a single row.
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ((*stored)[0].steam_id, sid(1));
  EXPECT_EQ((*stored)[1].steam_id, sid(2));
}

TEST_F(Friends, AddStoresTheSummaryAndReAddingKeepsTheFirstDate) {
  sign_in();
  steam.player(sid(1), "first name");
  std::int64_t now = 1000;
  auto clock = [&] { return now; };
  auto added = group::add_friend(*app.db, sid(1), clock);
  ASSERT_TRUE(added) << group::error_code(added.error());
  EXPECT_EQ(*added, (group::GroupMember{sid(1), "first name", "https://avatars.example/" + sid(1) + ".jpg", 1000}));
  // One summaries request for the one id.
  ASSERT_EQ(steam.summary_chunks(), (std::vector<std::vector<std::string>>{{sid(1)}}));

  steam.player(sid(1), "new name");
  now = 2000;
  auto again = app.call("friend_add", {{"input", sid(1)}});
  ASSERT_TRUE(again.ok) << again;
  EXPECT_EQ(again.value["persona_name"], "new name");
  // The reply carries the time of this call, while the stored row checked below keeps 1000: after
  // a re-add the two dates differ.
  EXPECT_GT(again.value["added_at"].get<std::int64_t>(), 1'700'000'000);  // the current time
  auto stored = group::load_members(*app.db);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0].persona_name, "new name");
  EXPECT_EQ((*stored)[0].added_at, 1000);
}

TEST_F(Friends, AddFailuresAreRecorded) {
  EXPECT_EQ(app.call("friend_add", {{"input", sid(1)}}), rejected("not_signed_in"));
  sign_in();
  // On a vanity lookup both 401 and 403 mean a bad key, unlike the friend list, where 401 means
  // private.
  steam.server.route("GET", qm::test::VANITY, qm::test::Reply::json("{}", 401));
  EXPECT_EQ(app.call("friend_add", {{"input", "someone"}}), rejected("invalid_api_key"));
  steam.server.route("GET", qm::test::VANITY, qm::test::Reply::json("{}", 403));
  EXPECT_EQ(app.call("friend_add", {{"input", "someone"}}), rejected("invalid_api_key"));
  // None of the refusals above got as far as asking for a summary, so the next summaries request
  // is the first one the fake counts.
  steam.fail_summary_request = 1;
  EXPECT_EQ(app.call("friend_add", {{"input", sid(1)}}), rejected("steam_error"));
  forget_key();
  EXPECT_EQ(app.call("friend_add", {{"input", sid(1)}}), rejected("no_api_key"));
  EXPECT_EQ(app.records(), (std::vector<std::string>{"not_signed_in@group", "invalid_api_key@group",
                                                     "invalid_api_key@group", "steam_error@group",
                                                     "no_api_key@group"}));
  EXPECT_EQ(member_count(), 0);
}

TEST_F(Friends, TheLimitComesBeforeTheInput) {
  sign_in();
  // Fourteen members leave one place, so the addition that reaches 15 must still succeed.
  members(14);
  steam.player(sid(20), "fifteenth");
  ASSERT_TRUE(app.call("friend_add", {{"input", sid(20)}}).ok);
  EXPECT_EQ(member_count(), 15);

  // At 15 every input is refused without asking Steam: a member, the user, garbage.
  const auto before = steam.server.request_count();
  // Below the limit these inputs would end differently: sid(1) would be re-added and the user's
  // own id refused with self_add. Getting group_full for them shows that the count is checked
  // first.
  for (const std::string& input : {sid(21), sid(1), std::string(ME), std::string("no such vanity"), std::string()})
    EXPECT_EQ(app.call("friend_add", {{"input", input}}), rejected("group_full")) << input;
  EXPECT_EQ(steam.server.request_count(), before);
  EXPECT_EQ(member_count(), 15);
}

// Two additions that both pass the first count at 14 members: the count taken
// again inside the insert's transaction lets only one of them in.
TEST_F(Friends, RacingAdditionsAtFourteenLeaveFifteen) {
  sign_in();
  struct Race {
    int a, b;
    int stored;  // members afterwards
    int full;    // how many were refused
  };
  // With 20 and 21, one insert makes 15 and the other then finds the group full. With 22 twice,
  // the second finds its member already stored and succeeds without adding a row, so nobody is
  // refused.
  for (const Race race : {Race{20, 21, 15, 1}, Race{22, 22, 15, 0}}) {
    app.exec("DELETE FROM group_member");
    members(14);
    steam.player(sid(race.a), "a");
    steam.player(sid(race.b), "b");
    // Both threads are past the count and Steam's answers before either stores.
    std::latch both_looked_up(2);
    // The clock doubles as the meeting point, which relies on add_friend reading it once, after
    // the lookups and before storing. If one thread returned early, the other would wait here
    // forever. A latch cannot be reused, so each race makes its own.
    auto clock = [&] {
      both_looked_up.arrive_and_wait();
      return std::int64_t{5000};
    };
    // Both start as a database error, so a result that was not assigned would fail the group_full
    // check below. Each thread writes its own variable, read after the joins.
    std::expected<group::GroupMember, group::GroupError> ra = std::unexpected(group::GroupError::database({})),
                                                        rb = std::unexpected(group::GroupError::database({}));
    std::thread ta([&] { ra = group::add_friend(*app.db, sid(race.a), clock); });
    std::thread tb([&] { rb = group::add_friend(*app.db, sid(race.b), clock); });
    ta.join();
    tb.join();
    int full = 0;
    for (auto* r : {&ra, &rb}) {
      if (!*r) {
        EXPECT_EQ(group::error_code(r->error()), "group_full");
        ++full;
      }
    }
    EXPECT_EQ(full, race.full) << race.a << " " << race.b;
    EXPECT_EQ(member_count(), race.stored) << race.a << " " << race.b;
  }
}

}  // namespace
