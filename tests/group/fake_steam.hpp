#pragma once
// A loopback Steam Web API that knows a set of players, the signed-in user's
// friend list and vanity names, and records the raw query of every request;
// and an application around it (real database, error log, key in memory).
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "auth/user.hpp"
#include "support/app_fixture.hpp"
#include "core/endpoints.hpp"
#include "key_store/key_store.hpp"
#include "platform/secret_service.hpp"
#include "support/http_server.hpp"

namespace qm::test {

inline constexpr const char* SUMMARIES = "/ISteamUser/GetPlayerSummaries/v2/";
inline constexpr const char* FRIENDS = "/ISteamUser/GetFriendList/v1/";
inline constexpr const char* VANITY = "/ISteamUser/ResolveVanityURL/v1/";
inline constexpr const char* OWNED = "/IPlayerService/GetOwnedGames/v1/";
inline constexpr const char* ME = "76561198000000000";

// The n-th test SteamID64: 17 digits.
inline std::string sid(int n) { return std::to_string(76561198000000000LL + n); }

inline std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(cur);
  return out;
}

class FakeSteam {
 public:
  struct Player {
    std::string name;
    std::optional<std::string> gameid;
    std::optional<std::string> gameextrainfo;
  };

  FakeSteam() {
    server.route("GET", SUMMARIES, [this](const RecordedRequest& r) { return summaries(r); });
    server.route("GET", FRIENDS, [this](const RecordedRequest&) {
      std::lock_guard lock(mu_);
      if (friends_status != 200) return Reply::json("{}", friends_status);
      std::string list;
      for (const auto& id : friends) list += (list.empty() ? "" : ",") + std::string(R"({"steamid":")") + id +
                                             R"(","relationship":"friend","friend_since":1500000000})";
      return Reply::json(R"({"friendslist":{"friends":[)" + list + "]}}");
    });
    server.route("GET", VANITY, [this](const RecordedRequest& r) {
      std::lock_guard lock(mu_);
      auto it = vanity.find(r.query_value("vanityurl").value_or(""));
      if (it != vanity.end()) return Reply::json(it->second);
      return Reply::json(R"({"response":{"success":42,"message":"No match"}})");
    });
  }

  // A player who is not in a game.
  void player(const std::string& id, std::string name) { player(id, Player{std::move(name), std::nullopt, std::nullopt}); }
  void player(const std::string& id, Player p) {
    std::lock_guard lock(mu_);
    players[id] = std::move(p);
  }

  // Requests to `path`, in order of arrival.
  std::vector<RecordedRequest> requests(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  // The ids of every summaries request, in order.
  std::vector<std::vector<std::string>> summary_chunks() const {
    std::vector<std::vector<std::string>> out;
    for (auto& r : requests(SUMMARIES)) out.push_back(split(r.query_value("steamids").value_or(""), ','));
    return out;
  }

  HttpServer server;
  // Guarded by mu_ once requests may be in flight.
  std::map<std::string, Player> players;
  std::vector<std::string> friends;
  int friends_status = 200;
  std::map<std::string, std::string> vanity;  // vanity name -> reply body
  bool reverse_summaries = false;             // answer the players in reverse request order
  int fail_summary_request = 0;               // the n-th summaries request (1-based) answers 500

 private:
  Reply summaries(const RecordedRequest& r) {
    std::lock_guard lock(mu_);
    ++summary_count_;
    if (summary_count_ == fail_summary_request) return Reply::json("{}", 500);
    auto ids = split(r.query_value("steamids").value_or(""), ',');
    if (reverse_summaries) std::reverse(ids.begin(), ids.end());
    Json list = Json::array();
    for (const auto& id : ids) {
      auto it = players.find(id);
      if (it == players.end()) continue;
      Json p = Json::object();
      p["steamid"] = id;
      p["personaname"] = it->second.name;
      p["avatarfull"] = "https://avatars.example/" + id + ".jpg";
      p["communityvisibilitystate"] = 3;
      if (it->second.gameid) p["gameid"] = *it->second.gameid;
      if (it->second.gameextrainfo) p["gameextrainfo"] = *it->second.gameextrainfo;
      list.push_back(std::move(p));
    }
    Json body;
    body["response"]["players"] = std::move(list);
    return Reply::json(dump_json(body));
  }
  std::mutex mu_;
  int summary_count_ = 0;
};

// The application with its real database and error log, Steam on loopback and
// the key "KEY" stored.
class SteamApp : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoints::Endpoints e;
    e.steam_api = steam.server.base_url();
    e.steam_media = "https://media.example";
    endpoints::set(e);
    key_store::set_backend_for_tests(secrets);
    key_store::reset_cache_for_tests();
    ASSERT_TRUE(key_store::set(key_store::STEAM_API_KEY, "KEY"));
  }
  void TearDown() override {
    key_store::set_backend_for_tests(nullptr);
    key_store::reset_cache_for_tests();
    endpoints::reset();
  }

  void sign_in(const std::string& id = ME) {
    ASSERT_TRUE(db::replace_user(*app.db, db::User{id, "Me", "https://avatars.example/me.jpg", false, 1}));
  }
  void forget_key() {
    ASSERT_TRUE(key_store::remove(key_store::STEAM_API_KEY));
    key_store::reset_cache_for_tests();
  }
  // Stores members 1..n with ids sid(1)..sid(n).
  void members(int n) {
    for (int i = 1; i <= n; ++i)
      app.exec("INSERT INTO group_member VALUES ('" + sid(i) + "', 'member " + std::to_string(i) + "', 'a', " +
               std::to_string(i) + ")");
  }
  std::int64_t member_count() {
    auto c = app.db->lock();
    auto st = (*c)->prepare("SELECT COUNT(*) FROM group_member");
    EXPECT_TRUE(st && st->step().value_or(false));
    return st->col_i64(0).value();
  }

  FakeSteam steam;
  std::shared_ptr<platform::MemorySecretBackend> secrets = std::make_shared<platform::MemorySecretBackend>();
  AppFixture app;
};

}  // namespace qm::test
