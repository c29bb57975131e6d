/*
 * Runs get_friend_list and resolve_vanity_url against a local HTTP server in place of the Steam
 * Web API, checking the query that is sent and how each reply becomes a value or an error code.
 * SetUp points the shared endpoint at that server, so a test has to register its route before it
 * calls. The table tests register the same path again for each row, and the newest reply must win.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/endpoints.hpp"
#include "steam_api/friends.hpp"
#include "support/http_server.hpp"

namespace {

using qm::steam_api::Friend;
using qm::steam_api::VanityResponse;
using qm::test::HttpServer;
using qm::test::Reply;

constexpr const char* FRIENDS = "/ISteamUser/GetFriendList/v1/";
constexpr const char* VANITY = "/ISteamUser/ResolveVanityURL/v1/";

class SteamFriends : public ::testing::Test {
 protected:
  void SetUp() override {
    qm::endpoints::Endpoints e;
    e.steam_api = server.base_url();
    qm::endpoints::set(e);
  }
  void TearDown() override { qm::endpoints::reset(); }
  HttpServer server;
};

TEST_F(SteamFriends, FriendListQueryAndReplyOrder) {
  server.route("GET", FRIENDS,
               Reply::json(R"({"friendslist":{"friends":[
                 {"steamid":"2","relationship":"friend","friend_since":1600000000,"extra":true},
                 {"steamid":"1","relationship":"friend"}]}})"));
  auto got = qm::steam_api::get_friend_list("K&Y", "76561197960287930");
  ASSERT_TRUE(got) << code(got.error());
  // The list keeps the order of the reply, not that of the ids. A missing friend_since becomes
  // nullopt, and the unknown extra field is ignored.
  EXPECT_EQ(*got, (std::vector<Friend>{{"2", "friend", 1600000000u}, {"1", "friend", std::nullopt}}));
  ASSERT_EQ(server.request_count(), 1u);
  // Compared undecoded: the & in the key must be sent as %26, or it would start a new parameter.
  EXPECT_EQ(server.requests()[0].raw_query, "key=K%26Y&steamid=76561197960287930&relationship=friend");
}

TEST_F(SteamFriends, FriendListShapesAndStatuses) {
  struct Case {
    int status;
    std::string body;
    const char* code;  // nullptr: an empty list
  };
  // A missing or null friendslist and a missing friends field mean an empty list, but friends set
  // to null is an error. One bad entry spoils the whole reply, whether a field is missing, has the
  // wrong type or, like the -1, is negative.
  const Case cases[] = {
      {401, "not json at all", nullptr},  // a private list: empty, the body unread
      {200, R"({})", nullptr},
      {200, R"({"friendslist":null})", nullptr},
      {200, R"({"friendslist":{}})", nullptr},
      {200, R"({"friendslist":{"friends":[]}})", nullptr},
      {403, "{}", "invalid_api_key"},
      {500, "{}", "steam_error"},
      {200, R"({"friendslist":{"friends":null}})", "network_error"},
      {200, R"({"friendslist":[]})", "network_error"},
      {200, R"({"friendslist":{"friends":[{"steamid":"1"}]}})", "network_error"},
      {200, R"({"friendslist":{"friends":[{"steamid":1,"relationship":"friend"}]}})", "network_error"},
      {200, R"({"friendslist":{"friends":[{"steamid":"1","relationship":"friend","friend_since":-1}]}})",
       "network_error"},
      {200, R"([1,2])", "network_error"},
      {200, R"({"friendslist":)", "network_error"},
  };
  for (const auto& c : cases) {
    server.route("GET", FRIENDS, Reply::json(c.body, c.status));
    auto got = qm::steam_api::get_friend_list("k", "1");
    if (c.code == nullptr) {
      ASSERT_TRUE(got) << c.status << " " << c.body;
      EXPECT_TRUE(got->empty()) << c.body;
    } else {
      ASSERT_FALSE(got) << c.status << " " << c.body;
      EXPECT_EQ(code(got.error()), c.code) << c.status << " " << c.body;
    }
  }
}

TEST_F(SteamFriends, VanityQueryRepliesAndStatuses) {
  server.route("GET", VANITY, Reply::json(R"({"response":{"success":1,"steamid":"76561197960287930"}})"));
  // The full profile address is sent as given, escaped but not reduced to its last part.
  auto got = qm::steam_api::resolve_vanity_url("k", "https://steamcommunity.com/id/gabe/");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (VanityResponse{1, "76561197960287930"}));
  EXPECT_EQ(server.requests()[0].raw_query, "key=k&vanityurl=https%3A%2F%2Fsteamcommunity.com%2Fid%2Fgabe%2F");

  struct Case {
    int status;
    std::string body;
    const char* code;
    // Compared only when code is null; the error rows leave it empty.
    VanityResponse want;
  };
  // A success value other than 1 is no error here: 42 is handed back for the caller to judge. The
  // field is required, though, and 300 is refused. Unlike in the friend list, 401 means a bad key.
  const Case cases[] = {
      {200, R"({"response":{"success":42,"message":"No match"}})", nullptr, {42, std::nullopt}},
      {200, R"({"response":{"success":1}})", nullptr, {1, std::nullopt}},
      {401, "{}", "invalid_api_key", {}},
      {403, "{}", "invalid_api_key", {}},
      {503, "{}", "steam_error", {}},
      {200, R"({"response":{"steamid":"1"}})", "network_error", {}},
      {200, R"({"response":{"success":300}})", "network_error", {}},
      {200, R"({})", "network_error", {}},
  };
  for (const auto& c : cases) {
    server.route("GET", VANITY, Reply::json(c.body, c.status));
    auto r = qm::steam_api::resolve_vanity_url("k", "name");
    if (c.code == nullptr) {
      ASSERT_TRUE(r) << c.body;
      EXPECT_EQ(*r, c.want) << c.body;
    } else {
      ASSERT_FALSE(r) << c.status << " " << c.body;
      EXPECT_EQ(code(r.error()), c.code) << c.status << " " << c.body;
    }
  }
}

}  // namespace
