// group_shared_games for the host and a full group of 15 members with 5,000
// games each, every library answered from a young owned-games cache, and a
// Steam installation of 100 installed games; against the floor: the bare
// SQLite reads of the same rows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "auth/user.hpp"
#include "db/db.hpp"
#include "group/shared.hpp"
#include "library/library.hpp"
#include "steam_local/steam_local.hpp"
#include "steam_local/install.hpp"
#include "support/cache_read.hpp"
#include "support/in_turns.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr int MEMBERS = 15;
constexpr int GAMES = 5'000;
constexpr int INSTALLED = 100;
constexpr std::int64_t NOW = 1'700'000'000;

std::string person(int p) { return std::to_string(76561198000000000LL + p); }  // 0: the host

struct Fixture {
  qm::test::TempDir dir;
  std::unique_ptr<qm::db::Db> db;

  Fixture() {
    auto conn = qm::db::open(dir.path());
    if (!conn) std::abort();
    db = std::make_unique<qm::db::Db>(std::move(*conn));
    if (!qm::db::replace_user(*db, qm::db::User{person(0), "Me", "https://avatars/me.jpg", false, NOW})) std::abort();
    auto c = db->lock();
    auto tx = qm::db::Transaction::begin(**c);
    auto member = (*c)->prepare("INSERT INTO group_member VALUES (?, ?, ?, ?)");
    for (int p = 1; p <= MEMBERS; ++p)
      if (!member->reset() || !member->bind_all(person(p), "member " + std::to_string(p), std::string("a"), NOW) ||
          !member->run())
        std::abort();
    auto st = (*c)->prepare(
        "INSERT INTO game_cache (steam_id, app_id, name, playtime_minutes, icon_url, fetched_at, last_played, "
        "playtime_2weeks) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    // Overlapping libraries: person p owns the apps p*311 .. p*311+4999 (about 9,700 distinct games).
    for (int p = 0; p <= MEMBERS; ++p) {
      for (int j = 0; j < GAMES; ++j) {
        const int n = p * 311 + j;
        const auto id = static_cast<std::uint32_t>(10 * (n + 1));
        const std::string name = "Game " + std::to_string((n * 7919) % 20011) + (n % 3 ? " the Sequel" : "");
        const std::optional<std::string> icon =
            n % 5 ? std::optional<std::string>("https://media.steampowered.com/steamcommunity/public/images/apps/" +
                                               std::to_string(id) + "/0123456789abcdef0123456789abcdef01234567.jpg")
                  : std::nullopt;
        if (!st->reset() ||
            !st->bind_all(person(p), id, name, static_cast<std::uint32_t>(j * 3 + p), icon, NOW, std::optional<std::int64_t>{},
                          static_cast<std::uint32_t>(0)) ||
            !st->run())
          std::abort();
      }
    }
    if (!tx->commit()) std::abort();

    const auto steam = dir.path() / "Steam";
    std::string folders = "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam.string() + "\"\n\t\t\"apps\"\n\t\t{\n";
    for (int i = 0; i < INSTALLED; ++i) {
      const int id = 10 * (i * 37 + 1);
      folders += "\t\t\t\"" + std::to_string(id) + "\"\t\t\"1000\"\n";
      qm::test::write_file(steam / "steamapps" / ("appmanifest_" + std::to_string(id) + ".acf"),
                           "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::to_string(id) + "\"\n\t\"name\"\t\t\"Game " +
                               std::to_string(i) + "\"\n\t\"StateFlags\"\t\t\"" + (i % 10 ? "4" : "1026") + "\"\n}\n");
    }
    folders += "\t\t}\n\t}\n}\n";
    qm::test::write_file(steam / "steamapps" / "libraryfolders.vdf", folders);
    qm::steam_local::set_root_override(steam);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The command's body: the host and the group read, 16 cached libraries, the
// scan, the combination and its JSON.
void BM_GroupSharedGames(benchmark::State& state) {
  auto& f = fixture();
  const qm::group::NowFn now = [] { return NOW + 60; };
  std::size_t games = 0;
  for (auto _ : state) {
    auto shared = qm::group::shared_games(*f.db, now);
    if (!shared || !shared->private_member_ids.empty()) {
      state.SkipWithError("shared games failed");
      break;
    }
    games = shared->games.size();
    auto j = qm::group::shared_games_json(std::move(*shared));
    benchmark::DoNotOptimize(j);
  }
  state.counters["games"] = static_cast<double>(games);
}
BENCHMARK(BM_GroupSharedGames)->Unit(benchmark::kMillisecond);

// The command's answer as it is sent: the young cached libraries combined
// while they are read, and the answer written as text.
void BM_GroupSharedGamesText(benchmark::State& state) {
  auto& f = fixture();
  const qm::group::NowFn now = [] { return NOW + 60; };
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = qm::group::shared_games_answer(*f.db, now);  // as the command hands it on
    if (!answer) {
      state.SkipWithError("shared games failed");
      break;
    }
    bytes = qm::raw_json_text(*answer)->size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GroupSharedGamesText)->Unit(benchmark::kMillisecond);

// The same answer by the records: the libraries loaded, combined, then written as text.
void BM_SharedGamesRecordsThenText(benchmark::State& state) {
  auto& f = fixture();
  const qm::group::NowFn now = [] { return NOW + 60; };
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto shared = qm::group::shared_games(*f.db, now);
    if (!shared || !shared->private_member_ids.empty()) {
      state.SkipWithError("shared games failed");
      break;
    }
    auto text = qm::group::shared_games_text(*shared);
    bytes = text.size();
    auto answer = qm::raw_json(text);
    benchmark::DoNotOptimize(answer);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SharedGamesRecordsThenText)->Unit(benchmark::kMillisecond);

// The floor: the same 80,000 rows read by the cache's own statement, every column, nothing else.
// With argument 1 the 16 statements share one read transaction.
int bare_sqlite_reads(qm::db::Db& db, bool one_transaction) {
  auto c = db.lock();
  if (one_transaction) sqlite3_exec((*c)->raw(), "BEGIN", nullptr, nullptr, nullptr);
  int rows = 0;
  for (int p = 0; p <= MEMBERS; ++p) rows += qm::bench::bare_cache_read((*c)->raw(), person(p));
  if (one_transaction) sqlite3_exec((*c)->raw(), "COMMIT", nullptr, nullptr, nullptr);
  return rows;
}

void BM_BareSqliteReads(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state)
    if (bare_sqlite_reads(*f.db, state.range(0) == 1) != (MEMBERS + 1) * GAMES) state.SkipWithError("row count");
}
BENCHMARK(BM_BareSqliteReads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The answer and the floor in turns, so that both see the same machine: the
// fastest of each over the iterations (what other work on the machine cannot
// lower) and the medians.
void BM_AnswerAgainstFloor(benchmark::State& state) {
  auto& f = fixture();
  const qm::group::NowFn now = [] { return NOW + 60; };
  qm::bench::answer_against_floor(
      state,
      [&] {
        auto answer = qm::group::shared_games_answer(*f.db, now);
        benchmark::DoNotOptimize(answer);
      },
      [&] { bare_sqlite_reads(*f.db, false); });
}
BENCHMARK(BM_AnswerAgainstFloor)->Unit(benchmark::kMillisecond)->Iterations(60);

// The parts: the 16 cached loads, the scan, the JSON form, the combination.
void BM_CachedLoads(benchmark::State& state) {
  auto& f = fixture();
  const qm::library::NowFn now = [] { return NOW + 60; };
  for (auto _ : state)
    for (int p = 0; p <= MEMBERS; ++p) {
      auto owned = qm::library::load_owned_games(*f.db, person(p), false, now);
      if (!owned || owned->games.size() != GAMES) state.SkipWithError("load");
      benchmark::DoNotOptimize(owned);
    }
}
BENCHMARK(BM_CachedLoads)->Unit(benchmark::kMillisecond);

void BM_Scan(benchmark::State& state) {
  fixture();
  for (auto _ : state) {
    auto games = qm::steam_local::scan_installed_games();
    if (games.size() != INSTALLED) state.SkipWithError("scan");
    benchmark::DoNotOptimize(games);
  }
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond);

// The answer's JSON form alone.
void BM_Json(benchmark::State& state) {
  auto& f = fixture();
  std::vector<qm::group::PersonGames> people;
  for (int p = 0; p <= MEMBERS; ++p)
    people.push_back({person(p), qm::library::load_owned_games(*f.db, person(p), false, [] { return NOW; })->games});
  std::unordered_set<std::uint32_t> installed;
  for (auto& g : qm::steam_local::scan_installed_games()) installed.insert(g.app_id);
  qm::group::SharedGames shared;
  shared.games = qm::group::combine_libraries(people, installed);
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = shared;
    state.ResumeTiming();
    auto j = qm::group::shared_games_json(std::move(copy));
    benchmark::DoNotOptimize(j);
  }
}
BENCHMARK(BM_Json)->Unit(benchmark::kMillisecond);

void BM_CombineOnly(benchmark::State& state) {
  auto& f = fixture();
  std::vector<qm::group::PersonGames> people;
  for (int p = 0; p <= MEMBERS; ++p)
    people.push_back({person(p), qm::library::load_owned_games(*f.db, person(p), false, [] { return NOW; })->games});
  std::unordered_set<std::uint32_t> installed;
  for (auto& g : qm::steam_local::scan_installed_games()) installed.insert(g.app_id);
  for (auto _ : state) {
    auto games = qm::group::combine_libraries(people, installed);
    benchmark::DoNotOptimize(games);
  }
}
BENCHMARK(BM_CombineOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
