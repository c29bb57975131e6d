#pragma once
// A friends-playing scenario on loopback: Steam (summaries, friend list,
// owned games, store items), the store's appdetails and the maker's service
// (install sizes), each answer delayed as the test says, with the arrival
// time of every owned-games, appdetails and install-size request kept so a
// test can tell how many were in flight together.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "friends_playing/playing.hpp"
#include "metadata/region.hpp"
#include "group/fake_steam.hpp"
#include "support/fake_hestmoor.hpp"
#include "support/http_server.hpp"

namespace qm::test {

// Arrival times of requests whose replies all wait the same delay D: a client
// that keeps at most k in flight never lets k + 1 of them arrive within D.
class Gauge {
 public:
  void hit() {
    std::lock_guard l(m_);
    times_.push_back(std::chrono::steady_clock::now());
  }
  std::size_t count() const {
    std::lock_guard l(m_);
    return times_.size();
  }
  // The most arrivals inside any window of length `window`.
  std::size_t most_within(std::chrono::milliseconds window) const {
    std::lock_guard l(m_);
    auto t = times_;
    std::sort(t.begin(), t.end());
    std::size_t best = 0;
    for (std::size_t i = 0, j = 0; i < t.size(); ++i) {
      while (t[i] - t[j] >= window) ++j;
      best = std::max(best, i - j + 1);
    }
    return best;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

struct Game {
  std::uint32_t app_id = 0;
  std::string name;
  std::uint32_t minutes_2weeks = 0;
  std::uint32_t playtime = 0;
  std::int64_t last_played = 0;  // 0: never
};

struct Person {
  std::vector<Game> games;
  int status = 200;  // of the owned-games reply
  std::chrono::milliseconds delay{0};
};

class Scenario : public SteamApp {
 protected:
  void SetUp() override {
    SteamApp::SetUp();
    auto e = endpoints::current();
    e.steam_store = store.base_url();
    e.hestmoor_api = hestmoor.base_url();
    e.steam_store_assets = "https://assets.example";
    endpoints::set(e);
    hestmoor.accept_key("KEY");
    friends_playing::reset_result_cache_for_tests();
    metadata::reset_region_cache_for_tests();
    steam.server.route("GET", OWNED, [this](const RecordedRequest& r) { return owned(r); });
    steam.server.route("GET", "/IStoreBrowseService/GetItems/v1/",
                       [this](const RecordedRequest& r) { return items(r); });
    store.route("GET", "/api/appdetails", [this](const RecordedRequest& r) { return appdetails(r); });
  }
  void TearDown() override {
    friends_playing::reset_result_cache_for_tests();
    SteamApp::TearDown();
  }

  // A person with a summary named `name` and the given library.
  void person(const std::string& id, std::string name, Person p, std::optional<std::string> gameid = {}) {
    steam.player(id, FakeSteam::Player{std::move(name), std::move(gameid), std::nullopt});
    std::lock_guard l(m_);
    people_[id] = std::move(p);
  }
  void library(const std::string& id, Person p) {
    std::lock_guard l(m_);
    people_[id] = std::move(p);
  }
  // The store's categories of an app (none: the store does not know it).
  void categories(std::uint32_t app, const std::string& ids, std::int64_t price_cents = 999) {
    std::lock_guard l(m_);
    items_[app] = R"({"appid":)" + std::to_string(app) + R"(,"categories":{"supported_player_categoryids":)" + ids +
                  R"(},"best_purchase_option":{"final_price_in_cents":")" + std::to_string(price_cents) + R"("}})";
  }
  // The appdetails "minimum" text of an app, or a whole reply.
  void minimum(std::uint32_t app, const std::string& text) {
    Json body;
    body[std::to_string(app)]["success"] = true;
    body[std::to_string(app)]["data"]["pc_requirements"]["minimum"] = text;
    details(app, Reply::json(dump_json(body)));
  }
  void details(std::uint32_t app, Reply reply) {
    std::lock_guard l(m_);
    details_[app] = std::move(reply);
  }
  // The crowd's install size of an app, answered after `delay`.
  void crowd_size(std::uint32_t app, std::uint64_t median, std::uint32_t samples,
                  std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    Json body{{"app_id", app}, {"size_bytes_median", median}, {"sample_count", samples}};
    Reply reply = Reply::json(dump_json(body));
    reply.delay = delay;
    route_size(app, reply);
  }
  void no_crowd_size(std::uint32_t app, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    Reply reply = Reply::text(404, "");
    reply.delay = delay;
    route_size(app, reply);
  }
  void speed_test(double mbps) {
    app.exec("INSERT INTO speed_test_result (mbps, measured_at) VALUES (" + std::to_string(mbps) + ", 1)");
  }

  std::chrono::milliseconds store_delay{0};
  Gauge owned_gauge, details_gauge, size_gauge;
  HttpServer store;
  FakeHestmoor hestmoor;

 private:
  void route_size(std::uint32_t app, Reply reply) {
    hestmoor.server().route("GET", "/quillmarsh/installation/" + std::to_string(app),
                            [this, reply](const RecordedRequest&) {
                              size_gauge.hit();
                              return reply;
                            });
  }
  Reply owned(const RecordedRequest& r) {
    owned_gauge.hit();
    std::lock_guard l(m_);
    auto it = people_.find(r.query_value("steamid").value_or(""));
    if (it == people_.end()) return Reply::json(R"({"response":{}})");
    if (it->second.status != 200) return Reply::json("{}", it->second.status);
    Json games = Json::array();
    for (const auto& g : it->second.games)
      games.push_back(Json{{"appid", g.app_id},
                           {"name", g.name},
                           {"playtime_forever", g.playtime},
                           {"img_icon_url", ""},
                           {"rtime_last_played", g.last_played},
                           {"playtime_2weeks", g.minutes_2weeks}});
    Json body;
    body["response"]["game_count"] = it->second.games.size();
    body["response"]["games"] = std::move(games);
    Reply reply = Reply::json(dump_json(body));
    reply.delay = it->second.delay;
    return reply;
  }
  Reply items(const RecordedRequest& r) {
    auto in = parse_json(r.query_value("input_json").value_or("")).value_or(Json());
    std::lock_guard l(m_);
    std::string list;
    if (in.is_object() && in.contains("ids"))
      for (const auto& id : in["ids"])
        if (auto it = items_.find(id["appid"].get<std::uint32_t>()); it != items_.end())
          list += (list.empty() ? "" : ",") + it->second;
    return Reply::json(R"({"response":{"store_items":[)" + list + "]}}");
  }
  Reply appdetails(const RecordedRequest& r) {
    details_gauge.hit();
    std::lock_guard l(m_);
    std::uint32_t app = 0;
    try {
      app = static_cast<std::uint32_t>(std::stoul(r.query_value("appids").value_or("0")));
    } catch (...) {
    }
    Reply reply = Reply::json(R"({")" + std::to_string(app) + R"(":{"success":false}})");
    if (auto it = details_.find(app); it != details_.end()) reply = it->second;
    if (reply.delay.count() == 0) reply.delay = store_delay;
    return reply;
  }

  std::mutex m_;
  std::map<std::string, Person> people_;
  std::map<std::uint32_t, std::string> items_;
  std::map<std::uint32_t, Reply> details_;
};

}  // namespace qm::test
