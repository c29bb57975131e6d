// db::open on a fresh file (schema, additions and fixes all applied) and on an
// up-to-date file (every step a no-op).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/db.hpp"

namespace {

std::filesystem::path make_dir() {
  // mkdtemp writes the unique name over the six X characters in place, so it needs this writable
  // copy.
  std::string tmpl = (std::filesystem::temp_directory_path() / "qm-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

void BM_OpenFresh(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = make_dir();
    state.ResumeTiming();
    auto c = qm::db::open(dir);
    if (!c) state.SkipWithError("open failed");
    state.PauseTiming();
    // Assigning an error destroys the open connection, so the database is closed before its folder
    // is removed, with the clock stopped for both.
    c = std::unexpected(qm::db::DbError::io("closed"));
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenFresh)->Unit(benchmark::kMillisecond);

void BM_OpenUpToDate(benchmark::State& state) {
  auto dir = make_dir();
  { auto c = qm::db::open(dir); }
  for (auto _ : state) {
    // The connection ends with each iteration while the clock runs, so closing is part of this
    // figure, unlike in BM_OpenFresh.
    auto c = qm::db::open(dir);
    if (!c) state.SkipWithError("open failed");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenUpToDate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
