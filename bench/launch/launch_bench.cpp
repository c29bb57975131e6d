// How long the page-call thread is held by the opening commands' own work:
// a process start (the "play" with Steam stopped, Battle.net details) and
// building a link with the gamescope check.
#include <benchmark/benchmark.h>

#include "launch/launch.hpp"
#include "platform/spawn.hpp"

using namespace qm;

static void BM_SpawnDetached(benchmark::State& state) {
  for (auto _ : state) {
    auto pid = platform::spawn_detached("/bin/true", {"-silent", "-applaunch", "570"});
    if (!pid) state.SkipWithError("spawn failed");
    benchmark::DoNotOptimize(pid);
  }
}
BENCHMARK(BM_SpawnDetached)->Unit(benchmark::kMicrosecond);

static void BM_SteamTargetThroughReroute(benchmark::State& state) {
  for (auto _ : state) {
    auto t = commands::open_url_target(commands::steam_action_target(commands::SteamGameAction::News, 570));
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_SteamTargetThroughReroute);

BENCHMARK_MAIN();
