// friends_playing for 250 friends with 300 owned games each, every remote
// reply (Steam summaries and owned games, store items, appdetails, install
// sizes) 20 ms late on loopback: cold (every cache empty), with the
// owned-games and store caches warm (forced past the result cache), and a
// result-cache hit through the command body, up to the text a transport
// sends to the page.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/handle.hpp"
#include "auth/user.hpp"
#include "commands/command.hpp"
#include "core/endpoints.hpp"
#include "core/json.hpp"
#include "db/db.hpp"
#include "friends_playing/commands.hpp"
#include "friends_playing/playing.hpp"
#include "key_store/key_store.hpp"
#include "metadata/region.hpp"
#include "steam_local/install.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace qm;
constexpr int FRIENDS = 250;
constexpr int GAMES = 300;
constexpr int APPS = 1'000;  // the pool the libraries draw from
constexpr auto DELAY = std::chrono::milliseconds(20);

// Also the inverse of the subtraction in the GetOwnedGames route, which turns an id back into p;
// the base number must be the same in both.
std::string person(int p) { return std::to_string(76561198000000000LL + p); }  // 0: the user

// Splits at commas and keeps empty parts: "a,b" gives two parts, "a," gives "a" and an empty one,
// and an empty string gives one empty part.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    // A moved-from string has an unspecified value, so it is cleared before it collects the next
    // part.
    if (c == ',') out.push_back(std::move(cur)), cur.clear();
    else cur.push_back(c);
  }
  out.push_back(cur);
  return out;
}

// The routes and the fallback answer through this helper, so failures are as slow as successes.
test::Reply late(std::string body, int status = 200) {
  auto r = test::Reply::json(std::move(body), status);
  r.delay = DELAY;
  return r;
}

// Friend p owns apps (p * 37 + k) % APPS for k < GAMES, and played the first 6 of them lately.
std::string owned_reply(int p, std::int64_t now) {
  std::string games;
  for (int k = 0; k < GAMES; ++k) {
    // App ids run from 10 to 1009. Friend 27 starts at 27 * 37 = 999, which is app 1009, and the
    // next game wraps round to app 10. GAMES is below APPS, so no library holds an app twice, and
    // friends next to each other in number share at least 263 of their 300 games.
    const int app = 10 + (p * 37 + k) % APPS;
    // The first six games were played an hour before now, with 30 minutes in two weeks; the others
    // have an old fixed time and zero recent minutes.
    games += (k ? "," : "") + std::string(R"({"appid":)") + std::to_string(app) + R"(,"name":"Game )" +
             std::to_string(app) + R"(","playtime_forever":600,"img_icon_url":"","rtime_last_played":)" +
             std::to_string(k < 6 ? now - 3600 : 1'500'000'000) + R"(,"playtime_2weeks":)" + (k < 6 ? "30" : "0") + "}";
  }
  return R"({"response":{"game_count":)" + std::to_string(GAMES) + R"(,"games":[)" + games + "]}}";
}

// The loopback servers that stand in for the remote services, together with the process-wide
// settings that lead the code to them. One route captures this to read now, so the object must
// stay where it was built.
struct Services {
  test::HttpServer steam, store, hestmoor;
  test::TempDir steam_root;
  std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();

  Services() {
    steam.route("GET", "/ISteamUser/GetPlayerSummaries/v2/", [](const test::RecordedRequest& r) {
      std::string list;
      for (const auto& id : split(r.query_value("steamids").value_or("")))
        list += (list.empty() ? "" : ",") + std::string(R"({"steamid":")") + id + R"(","personaname":"friend )" + id +
                R"(","avatarfull":"https://avatars.example/a.jpg","communityvisibilitystate":3})";
      return late(R"({"response":{"players":[)" + list + "]}}");
    });
    steam.route("GET", "/IPlayerService/GetOwnedGames/v1/", [this](const test::RecordedRequest& r) {
      const auto id = r.query_value("steamid").value_or("0");
      return late(owned_reply(static_cast<int>(std::stoll(id) - 76561198000000000LL), now));
    });
    steam.route("GET", "/IStoreBrowseService/GetItems/v1/", [](const test::RecordedRequest& r) {
      auto in = parse_json(r.query_value("input_json").value_or("")).value_or(Json());
      std::string list;
      // Input that doesn't parse, or has no ids, still gets a well-formed reply with an empty item
      // list.
      if (in.is_object() && in.contains("ids"))
        for (const auto& id : in["ids"]) {
          const auto app = id["appid"].get<std::uint32_t>();
          // Odd app ids list only category 2 and even ones list 1 and 2, so the answers are not
          // all alike.
          list += (list.empty() ? "" : ",") + std::string(R"({"appid":)") + std::to_string(app) +
                  R"(,"categories":{"supported_player_categoryids":)" + (app % 2 ? "[2]" : "[1,2]") +
                  R"(},"best_purchase_option":{"final_price_in_cents":"1999"}})";
        }
      return late(R"({"response":{"store_items":[)" + list + "]}}");
    });
    store.route("GET", "/api/appdetails", [](const test::RecordedRequest& r) {
      const auto app = r.query_value("appids").value_or("0");
      return late(R"({")" + app + R"(":{"success":true,"data":{"pc_requirements":{"minimum":"Storage: 20 GB"}}}})");
    });
    // Each request to this server gets a 404 with an empty body, after the same delay.
    hestmoor.set_fallback([](const test::RecordedRequest&) { return late("", 404); });
    endpoints::Endpoints e;
    e.steam_api = steam.base_url();
    e.steam_store = store.base_url();
    e.hestmoor_api = hestmoor.base_url();
    // Set for the whole process, so it must happen before the first computation; otherwise
    // requests would go to the default addresses.
    endpoints::set(e);
    key_store::set_cached_steam_api_key(std::string("KEY"));
    // This folder is never created, so a Steam installation on the machine running the benchmark
    // does not enter the result.
    steam_local::set_root_override(steam_root.path() / "no-steam");
  }
};

// Each benchmark calls this before it computes anything. The first call starts the servers, which
// then run until the process exits.
Services& services() {
  static Services s;
  return s;
}

// A new database with the user and 250 group members but no cached games or store data, so the
// first computation on it has to fetch them.
struct Fixture {
  test::TempDir dir;
  std::shared_ptr<db::Db> db;

  Fixture() {
    auto conn = db::open(dir.path());
    if (!conn) std::abort();
    db = std::make_shared<db::Db>(std::move(*conn));
    if (!db::replace_user(*db, db::User{person(0), "Me", "https://avatars/me.jpg", false, 1})) std::abort();
    auto c = db->lock();
    auto st = (*c)->prepare("INSERT INTO group_member VALUES (?, ?, ?, ?)");
    // Starts at 1 because person 0 is the user, stored above.
    for (int p = 1; p <= FRIENDS; ++p)
      if (!st->reset() || !st->bind_all(person(p), "member " + std::to_string(p), std::string("a"), 1) || !st->run())
        std::abort();
  }
};

// One computation; the first answer of a run is checked whole.
void run(benchmark::State& state, db::Db& db, bool force) {
  auto got = friends_playing::friends_playing(db, friends_playing::Scope::Group, force);
  if (!got || !got->text || got->text->empty()) {
    state.SkipWithError("no answer");
    return;
  }
  if (state.iterations() == 0) {
    const auto j = parse_json(*got->text).value_or(Json());
    if (!j.is_object() || j["friend_count"] != FRIENDS || j["games"].empty()) {
      state.SkipWithError("unexpected answer");
      return;
    }
    state.counters["games"] = static_cast<double>(j["games"].size());
    state.counters["answer_bytes"] = static_cast<double>(got->text->size());
  }
}

void BM_Cold(benchmark::State& state) {
  services();
  for (auto _ : state) {
    state.PauseTiming();
    // Held by pointer so that f.reset() below can close the database and delete its folder while
    // the clock is stopped.
    auto f = std::make_unique<Fixture>();
    // These two caches live in the process, not in the database, so a new Fixture alone would
    // leave the previous iteration's contents in them.
    friends_playing::reset_result_cache_for_tests();
    metadata::reset_region_cache_for_tests();
    state.ResumeTiming();
    run(state, *f->db, false);
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
}

void BM_OwnedGamesCacheWarm(benchmark::State& state) {
  services();
  Fixture f;
  // This untimed run fills the caches kept in the new database. It is forced, since an answer left
  // by an earlier benchmark could otherwise be returned without filling anything.
  run(state, *f.db, true);
  for (auto _ : state) run(state, *f.db, true);
}

// The page's call on a cached answer: the command body (arguments, the
// cache look-up, the answer handed on) and the answer's text as a
// transport writes it.
void BM_ResultCacheHit(benchmark::State& state) {
  services();
  Fixture f;
  // Leaves an answer in the result cache before timing starts. The arguments below name the same
  // scope and don't force, so the command can be answered from it.
  run(state, *f.db, false);
  // The app has no shell facilities; the database is all that is registered with it.
  AppHandle app{shell::Facilities{}};
  app.manage(f.db);
  const Json args = {{"scope", "group"}, {"force", false}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    commands::Call call(app, "friends_playing_get", args);
    auto answer = friends_playing::friends_playing_get(call);
    if (!answer) {
      state.SkipWithError("the command failed");
      break;
    }
    const std::string text = dump_json(*answer);
    bytes = text.size();
    // Keeps the compiler from dropping the serialised text, whose writing is part of what is
    // timed.
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

// Real time is needed because the work consists largely of waiting for late replies, which the
// thread's CPU time would not show. The iteration count is fixed, so the library does not repeat
// the costly set-up to find one.
BENCHMARK(BM_Cold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OwnedGamesCacheWarm)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ResultCacheHit)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
