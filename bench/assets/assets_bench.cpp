/*
 * Times asset look-up by key, for a hit and a miss, and the serving of whole assets. Keys are
 * found by suffix in the entry table before the timing loop starts, so the scan and the string
 * copy stay out of the figures.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "assets/assets.hpp"

using namespace qm;

namespace {

std::string key_ending(std::string_view suffix) {
  for (const auto& e : assets::entries())
    if (e.key.ends_with(suffix)) return std::string(e.key);
  // No match gives an empty string, which the callers then use as their key.
  return {};
}

void BM_Find(benchmark::State& state) {
  const std::string key = key_ending(".woff2");
  for (auto _ : state) benchmark::DoNotOptimize(assets::find(key));
}
BENCHMARK(BM_Find);

void BM_FindMissing(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(assets::find("/Index.html"));
}
BENCHMARK(BM_FindMissing);

void BM_Serve(benchmark::State& state, const char* suffix) {
  const std::string key = key_ending(suffix);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto a = assets::serve(key);
    // A null answer adds no bytes, so the throughput counts only what was served.
    bytes += a ? a->bytes.size() : 0;
    benchmark::DoNotOptimize(a);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK_CAPTURE(BM_Serve, index, "/index.html");
BENCHMARK_CAPTURE(BM_Serve, script, ".js")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Serve, stylesheet, ".css")->Unit(benchmark::kMicrosecond);

}  // namespace
