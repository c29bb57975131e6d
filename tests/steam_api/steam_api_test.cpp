/*
 * Checks the Steam Web API client by serving canned replies from a local HTTP server and looking
 * at the value or error that comes back and, in some tests, at the request that arrived. The
 * fixture points the shared endpoint settings at its own server before each test and resets them
 * afterwards, so a route has to be registered before the client function is called. Failures are
 * returned as values, which the tests compare through the text of code().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/endpoints.hpp"
#include "steam_api/error.hpp"
#include "steam_api/player.hpp"
#include "steam_api/web_api.hpp"
#include "support/http_server.hpp"

namespace {

using namespace std::chrono_literals;
using qm::steam_api::PlayerSummary;
using qm::steam_api::SteamApiError;
using qm::test::HttpServer;
using qm::test::Reply;

constexpr const char* SUMMARIES = "/ISteamUser/GetPlayerSummaries/v2/";
constexpr const char* OWNED = "/IPlayerService/GetOwnedGames/v1/";

// The server is a member, so it is built before SetUp asks for its address and outlives TearDown;
// the shared endpoint stops naming it before it is destroyed.
class SteamApi : public ::testing::Test {
 protected:
  void SetUp() override {
    qm::endpoints::Endpoints e;
    e.steam_api = server.base_url();
    qm::endpoints::set(e);
  }
  void TearDown() override { qm::endpoints::reset(); }
  HttpServer server;
};

std::string player(const std::string& id, const std::string& extra = "") {
  return R"({"steamid":")" + id + R"(","personaname":"P)" + id +
         R"(","avatarfull":"https://a/)" + id + R"(.jpg","communityvisibilitystate":3)" + extra + "}";
}

TEST_F(SteamApi, SummariesRequestHasKeyFirstAndCommasEncoded) {
  // The reply lists 3 before 1 and leaves out 2, so the test can tell the server's order from the
  // order of the ids asked for.
  server.route("GET", SUMMARIES,
               Reply::json(R"({"response":{"players":[)" + player("3") + "," + player("1") + "]}}"));
  auto got = qm::steam_api::get_player_summaries("K E Y", {"1", "2", "3"});
  ASSERT_TRUE(got) << code(got.error());
  ASSERT_EQ(got->size(), 2u);  // Steam's order, unknown ids missing
  EXPECT_EQ((*got)[0].steamid, "3");
  EXPECT_EQ((*got)[1].steamid, "1");

  ASSERT_EQ(server.request_count(), 1u);
  const auto r = server.requests()[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, SUMMARIES);
  // Compared before any decoding: the spaces in the key must arrive as + and the commas between
  // ids as %2C.
  EXPECT_EQ(r.raw_query, "key=K+E+Y&steamids=1%2C2%2C3");
}

TEST_F(SteamApi, EmptyIdListStillMakesOneRequest) {
  server.route("GET", SUMMARIES, Reply::json(R"({"response":{"players":[]}})"));
  auto got = qm::steam_api::get_player_summaries("k", {});
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].raw_query, "key=k&steamids=");
}

TEST_F(SteamApi, PlayerDecoding) {
  server.route("GET", SUMMARIES,
               Reply::json(R"({"response":{"players":[)" +
                           player("1", R"(,"profilestate":1,"gameid":"570","gameextrainfo":"G","loccountrycode":null,"x":[1])") +
                           "," + player("2") + "]}}  \n"));
  auto got = qm::steam_api::get_player_summaries("k", {"1", "2"});
  ASSERT_TRUE(got) << got.error().message;
  // A null country and an absent one both decode to nullopt, an absent profilestate becomes 0, and
  // the unknown member x is ignored. The blanks and newline after the document do not spoil it.
  PlayerSummary first{"1", "P1", "https://a/1.jpg", 3, 1, "570", "G", std::nullopt};
  PlayerSummary second{"2", "P2", "https://a/2.jpg", 3, 0, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ((*got)[0], first);
  EXPECT_EQ((*got)[1], second);
}

TEST_F(SteamApi, UndecodableRepliesAreNetworkErrors) {
  // One bad player spoils the whole reply. The fourth body lacks communityvisibilitystate, the
  // fifth has a profilestate of 256, which is out of range, and the sixth gives gameid as a number
  // where text is needed. The last two contain words that a parser's own message might repeat.
  const std::string cases[] = {
      "<html><body>Steam is down</body></html>",
      R"({"players":[]})",
      R"({"response":{}})",
      R"({"response":{"players":[{"steamid":"1","personaname":"p","avatarfull":"a"}]}})",
      R"({"response":{"players":[)" + player("1", R"(,"profilestate":256)") + "]}}",
      R"({"response":{"players":[)" + player("1", R"(,"gameid":570)") + "]}}",
      R"({"response":{"players":[]}} trailing)",
      R"({"response":{"players":"Steam is down)",
  };
  for (const auto& body : cases) {
    server.route("GET", SUMMARIES, Reply::json(body));
    auto got = qm::steam_api::get_player_summaries("k", {"1"});
    ASSERT_FALSE(got) << body;
    EXPECT_EQ(code(got.error()), "network_error") << body;
    // Its text never quotes the reply.
    EXPECT_EQ(got.error().message.find("Steam is down"), std::string::npos) << got.error().message;
    EXPECT_EQ(got.error().message.find("trailing"), std::string::npos) << got.error().message;
  }
}

TEST_F(SteamApi, StatusJudgement) {
  struct Case {
    int status;
    const char* code;
  };
  for (const Case c : {Case{401, "invalid_api_key"}, Case{403, "invalid_api_key"}, Case{500, "steam_error"},
                       Case{404, "steam_error"}, Case{302, "steam_error"}}) {
    // The body would decode under a successful status, so the status alone causes the failure.
    server.route("GET", SUMMARIES, Reply::json(R"({"response":{"players":[]}})", c.status));
    auto got = qm::steam_api::get_player_summaries("k", {"1"});
    ASSERT_FALSE(got) << c.status;
    EXPECT_EQ(code(got.error()), c.code) << c.status;
    if (std::string(c.code) == "steam_error") {
      EXPECT_EQ(got.error().status, c.status);
    }
  }
}

TEST_F(SteamApi, RefusedKeyLeavesTheBodyUnread) {
  // A body that would take tens of seconds to arrive: reading it would time out.
  Reply reply = Reply::json(std::string(300, ' ') + "{}", 403);
  reply.drip = true;
  reply.drip_interval = 100ms;
  server.route("GET", SUMMARIES, reply);
  const auto start = std::chrono::steady_clock::now();
  auto got = qm::steam_api::get_player_summaries("k", {"1"});
  ASSERT_FALSE(got);
  EXPECT_EQ(code(got.error()), "invalid_api_key");
  // Three seconds is far less than the whole body needs, so passing here means that the 403
  // settled the result.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(SteamApi, UnreachableServerIsNetworkErrorWithoutTheKey) {
  qm::endpoints::Endpoints e;
  {
    // The server is destroyed at the end of this block, which leaves a well-formed address with no
    // listener behind it.
    HttpServer gone;
    e.steam_api = gone.base_url();
  }
  qm::endpoints::set(e);
  auto got = qm::steam_api::get_player_summaries("SECRETKEY", {"1"});
  ASSERT_FALSE(got);
  EXPECT_EQ(code(got.error()), "network_error");
  EXPECT_EQ(got.error().message.find("SECRETKEY"), std::string::npos);
  EXPECT_EQ(got.error().message.find("127.0.0.1"), std::string::npos);
}

// Replies over 16 MiB are unreadable replies; one that announces more is
// refused before its body is read (here it would drip for days).
TEST_F(SteamApi, RepliesOverTheCapAreNetworkErrorsReadNoFurther) {
  // 16u << 20 is 16,777,216 bytes of padding, the cap itself, so the JSON around it pushes the
  // reply over.
  const std::string big = R"({"response":{"players":[],"pad":")" + std::string(16u << 20, 'x') + "\"}}";
  Reply dripping = Reply::json(big);
  dripping.drip = true;
  server.route("GET", SUMMARIES, dripping);
  server.route("GET", "/IStoreBrowseService/GetItems/v1/", dripping);
  const auto start = std::chrono::steady_clock::now();
  auto summaries = qm::steam_api::get_player_summaries("k", {"1"});
  ASSERT_FALSE(summaries);
  EXPECT_EQ(code(summaries.error()), "network_error");
  auto items = qm::steam_api::get_keyless("IStoreBrowseService/GetItems/v1/?input_json=%7B%7D");
  ASSERT_FALSE(items);
  EXPECT_EQ(code(items.error()), "network_error");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(SteamApi, GameDetailsVisibility) {
  struct Case {
    const char* body;
    bool ok;
    bool visible;
  };
  // A missing or null count is a successful answer of "not visible", while a count of 0 is
  // visible. A count given as text, or a reply without response, is an error, and then the third
  // value is not looked at.
  const Case cases[] = {
      {R"({"response":{}})", true, false},
      {R"({"response":{"game_count":null}})", true, false},
      {R"({"response":{"game_count":0}})", true, true},
      {R"({"response":{"game_count":12,"games":[{"appid":1}]}})", true, true},
      {R"({"response":{"game_count":"12"}})", false, false},
      {R"({"other":{}})", false, false},
  };
  for (const auto& c : cases) {
    server.route("GET", OWNED, Reply::json(c.body));
    auto got = qm::steam_api::game_details_visible("k", "76561197960287930");
    ASSERT_EQ(got.has_value(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(*got, c.visible) << c.body;
    } else {
      EXPECT_EQ(code(got.error()), "network_error");
    }
  }
  const auto last = server.requests().back();
  EXPECT_EQ(last.raw_query, "key=k&steamid=76561197960287930");
}

TEST(SteamApiError, Codes) {
  EXPECT_EQ(code(SteamApiError::network("x")), "network_error");
  EXPECT_EQ(code(SteamApiError::invalid_api_key()), "invalid_api_key");
  EXPECT_EQ(code(SteamApiError::status_code(500)), "steam_error");
  EXPECT_EQ(code(SteamApiError::not_found("x")), "not_found");
}

}  // namespace
