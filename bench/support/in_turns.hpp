#pragma once
// Times two runs in turns over a benchmark's iterations, so that both see the
// same machine, and reports for each the fastest (what other work on the
// machine cannot lower) and the median, in milliseconds, as counters named
// "<name>_min_ms" and "<name>_median_ms", with the ratios of the answer to
// the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace qm::bench {

template <class Answer, class Floor>
void answer_against_floor(benchmark::State& state, Answer&& answer, Floor&& floor) {
  std::vector<double> answer_ms, floor_ms;
  auto time = [](auto& run) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  for (auto _ : state) {
    answer_ms.push_back(time(answer));
    floor_ms.push_back(time(floor));
  }
  if (answer_ms.empty()) return;
  auto min = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  state.counters["answer_min_ms"] = min(answer_ms);
  state.counters["answer_median_ms"] = median(answer_ms);
  state.counters["floor_min_ms"] = min(floor_ms);
  state.counters["floor_median_ms"] = median(floor_ms);
  state.counters["ratio_of_mins"] = min(answer_ms) / min(floor_ms);
  state.counters["ratio_of_medians"] = median(answer_ms) / median(floor_ms);
}

}  // namespace qm::bench
