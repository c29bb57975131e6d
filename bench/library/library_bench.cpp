// library_get answered from a young cache of 20,000 games, against the floor:
// the bare SQLite read of the same rows in the same order.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "auth/user.hpp"
#include "library/game_cache.hpp"
#include "db/db.hpp"
#include "library/library.hpp"
#include "support/cache_read.hpp"
#include "support/in_turns.hpp"
#include "support/library_seed.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr int GAMES = 20'000;
constexpr const char* ME = "76561197960287930";
constexpr std::int64_t NOW = 1'700'000'000;

struct Fixture {
  qm::test::TempDir dir;
  std::unique_ptr<qm::db::Db> db;

  Fixture() {
    auto conn = qm::db::open(dir.path());
    if (!conn) std::abort();
    db = std::make_unique<qm::db::Db>(std::move(*conn));
    qm::test::seed_library(*db, GAMES, NOW, ME);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_LibraryGetFromCache(benchmark::State& state) {
  auto& f = fixture();
  const qm::library::NowFn now = [] { return NOW + 60; };
  for (auto _ : state) {
    auto out = qm::library::library_for_current_user(*f.db, false, now);
    if (!out || (*out)["source"] != "cache" || (*out)["games"].size() != GAMES) state.SkipWithError("not from cache");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * GAMES);
}
BENCHMARK(BM_LibraryGetFromCache)->Unit(benchmark::kMillisecond);

// The command's answer as it is sent: the same body, the answer written as
// text into the raw answer's own bytes.
void BM_LibraryGetTextFromCache(benchmark::State& state) {
  auto& f = fixture();
  const qm::library::NowFn now = [] { return NOW + 60; };
  for (auto _ : state) {
    auto answer = qm::library::library_answer_for_current_user(*f.db, false, now);  // as the command hands it on
    if (!answer || !qm::raw_json_text(*answer)->ends_with(R"("source":"cache"})")) state.SkipWithError("not from cache");
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations() * GAMES);
}
BENCHMARK(BM_LibraryGetTextFromCache)->Unit(benchmark::kMillisecond);

// The parts: the cached load alone, and the JSON form alone.
void BM_LoadOwnedGamesFromCache(benchmark::State& state) {
  auto& f = fixture();
  const qm::library::NowFn now = [] { return NOW + 60; };
  for (auto _ : state) {
    auto out = qm::library::load_owned_games(*f.db, ME, false, now);
    if (!out || out->games.size() != GAMES) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * GAMES);
}
BENCHMARK(BM_LoadOwnedGamesFromCache)->Unit(benchmark::kMillisecond);

void BM_OwnedGamesJson(benchmark::State& state) {
  auto& f = fixture();
  auto owned = qm::library::load_owned_games(*f.db, ME, false, [] { return NOW + 60; });
  if (!owned) std::abort();
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = *owned;
    state.ResumeTiming();
    auto j = qm::library::owned_games_json(std::move(copy));
    benchmark::DoNotOptimize(j);
  }
  state.SetItemsProcessed(state.iterations() * GAMES);
}
BENCHMARK(BM_OwnedGamesJson)->Unit(benchmark::kMillisecond);

void BM_FirstSeenAllKnown(benchmark::State& state) {
  auto& f = fixture();
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < GAMES; ++i) ids.push_back(qm::test::seeded_app_id(i));
  qm::library::record_first_seen(*f.db, ids, NOW);
  for (auto _ : state) qm::library::record_first_seen(*f.db, ids, NOW);
  state.SetItemsProcessed(state.iterations() * GAMES);
}
BENCHMARK(BM_FirstSeenAllKnown)->Unit(benchmark::kMillisecond);

// The floor: the same rows, the same order, every column read, nothing else.
int bare_sqlite_read(qm::db::Db& db) {
  auto c = db.lock();
  return qm::bench::bare_cache_read((*c)->raw(), ME);
}

void BM_BareSqliteRead(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state)
    if (bare_sqlite_read(*f.db) != GAMES) state.SkipWithError("row count");
  state.SetItemsProcessed(state.iterations() * GAMES);
}
BENCHMARK(BM_BareSqliteRead)->Unit(benchmark::kMillisecond);

// The answer against its floor, run in turns so that both see the same
// machine: the fastest of each over the iterations (what noise from other
// work cannot lower), their medians, and the ratios.
void BM_AnswerAgainstFloor(benchmark::State& state) {
  auto& f = fixture();
  const qm::library::NowFn now = [] { return NOW + 60; };
  qm::bench::answer_against_floor(
      state,
      [&] {
        auto answer = qm::library::library_answer_for_current_user(*f.db, false, now);
        benchmark::DoNotOptimize(answer);
      },
      [&] { bare_sqlite_read(*f.db); });
}
BENCHMARK(BM_AnswerAgainstFloor)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
