// A lighting manager turn with five backends, one of them 512 LEDs that
// asks color_for_target for every LED, and 100 stored corrections; the per
// LED lookup on its own; one screen capture reduction on each path.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_common.hpp"
#include "lighting/backend.hpp"
#include "lighting/capture.hpp"
#include "lighting/store.hpp"

namespace {

using namespace qm;
using namespace qm::lighting;
using namespace std::chrono_literals;

// Twenty devices with fans 0 to 4, so no pair occurs twice: entry 19 is dev19 fan 0 and entry 99
// is dev19 fan 4. The benches ask for dev19, the last of each group of twenty, so a search from
// the front passes at least 19 others.
std::vector<Correction> corrections_100() {
  std::vector<Correction> out;
  for (int i = 0; i < 100; ++i)
    out.push_back({LightingSource::Icue, "dev" + std::to_string(i % 20), static_cast<std::uint32_t>(i / 20),
                   {0.9f, 0.8f, 0.7f}});
  return out;
}

// A device of `leds` LEDs on four fans: each frame gives every LED its colour.
class LedBackend final : public LightingBackend {
 public:
  // The fan of each LED is worked out once here, which leaves only the colour lookups to `apply`.
  // The four counts add up to the 512 LEDs the bench asks for.
  explicit LedBackend(std::size_t leds) {
    const std::uint32_t counts[] = {128, 128, 128, 128};
    fans_ = led_fan_numbers(counts, leds);
    colors_.resize(leds);
  }
  void apply(const LightingFrame& frame) override {
    for (std::size_t i = 0; i < fans_.size(); ++i) colors_[i] = color_for_target(frame, "dev19", fans_[i]);
    // Keeps the compiler from dropping the colours, which nothing else reads.
    benchmark::DoNotOptimize(colors_.data());
  }
  void shutdown() && override {}

 private:
  std::vector<std::uint32_t> fans_;
  std::vector<Rgb> colors_;
};

// One lookup per frame, for a device id that no stored correction has, so it is the case without a
// match.
class PlainBackend final : public LightingBackend {
 public:
  void apply(const LightingFrame& frame) override { benchmark::DoNotOptimize(color_for_target(frame, "x", 0)); }
  void shutdown() && override {}
};

void BM_ManagerTurn(benchmark::State& state) {
  auto db = bench::temp_db();
  (void)commands::save_calibration(*db, corrections_100());
  (void)settings::put(*db, "lighting_sources", R"(["icue","aura","chroma","govee","dualsense"])", 0);
  auto env = bench::quiet_environment(db);
  // Simulated time: `env.now` reads this variable by reference, so it must outlive the manager,
  // and the loop moves it on without sleeping.
  manager::Time now = manager::Time{} + 1h;
  env.now = [&now] { return now; };
  // Only iCUE gets the 512 LEDs; the other four saved sources get the cheap backend.
  env.factory.open = [](LightingSource kind) -> std::optional<OpenedBackend> {
    if (kind == LightingSource::Icue) return OpenedBackend{kind, std::make_unique<LedBackend>(512)};
    return OpenedBackend{kind, std::make_unique<PlainBackend>()};
  };
  runtime::Tasks threads;
  auto status = std::make_shared<Guarded<LightingState>>();
  manager::Manager m(std::move(env), status, threads);
  // A breathing preview: the colour changes on every turn, so every slot
  // past its interval gets a frame.
  const Theme breathing{Effect::Breathing, {"#ff8000", "#0080ff"}, 80, std::nullopt};
  // The preview starts outside the timed loop, so this first turn isn't part of the result.
  m.turn(LightingMsg::Preview{breathing});
  int turns = 0;
  for (auto _ : state) {
    now += 33ms;
    // Sends the preview again every 250 turns, which is 8.25 s of simulated time; the other turns
    // carry no message.
    if (++turns % 250 == 0)
      m.turn(LightingMsg::Preview{breathing});
    else
      m.turn(std::nullopt);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ManagerTurn)->Unit(benchmark::kMicrosecond);

// Frame and corrections name the same source, and dev19 has an entry for each of the fans 0 to 3,
// so every lookup here finds a match.
void BM_ColorForTargetPerLed(benchmark::State& state) {
  const auto corrections = corrections_100();
  const std::uint32_t counts[] = {128, 128, 128, 128};
  const auto fans = led_fan_numbers(counts, 512);
  const LightingFrame frame{std::nullopt, corrections, Rgb{200, 150, 100}, LightingSource::Icue};
  for (auto _ : state)
    for (std::uint32_t fan : fans) benchmark::DoNotOptimize(color_for_target(frame, "dev19", fan));
  // An iteration covers all 512 LEDs, so the time shown is for the whole set while the item rate
  // is per LED.
  state.SetItemsProcessed(state.iterations() * fans.size());
}
BENCHMARK(BM_ColorForTargetPerLed)->Unit(benchmark::kNanosecond);

// The pattern is computed from the index, so every run reduces the same varied 8,294,400 bytes.
std::vector<std::uint8_t> screen_1080p() {
  std::vector<std::uint8_t> px(1920u * 1080u * 4u);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  return px;
}

void BM_ReductionMip(benchmark::State& state) {
  const auto px = screen_1080p();
  // The frame points into `px` without owning it; a row is 7680 bytes, with no padding.
  const platform::ScreenFrame frame{px.data(), 1920, 1080, 1920 * 4};
  // The buffers live outside the loop so that their memory can be used again from one frame to the
  // next.
  std::vector<Rgb> samples;
  std::vector<std::uint32_t> scratch;
  std::optional<Rgb> prev;
  for (auto _ : state) {
    capture::mip_sample(frame, samples, scratch);
    // The result is fed back as the previous colour; only the first iteration starts without one.
    prev = capture::smooth(prev, capture::target_color(samples, Vividness::Balanced), Vividness::Balanced);
    benchmark::DoNotOptimize(prev);
  }
}
BENCHMARK(BM_ReductionMip)->Unit(benchmark::kMicrosecond);

// Reduces with Vivid where the mip bench uses Balanced, so the two results differ by more than the
// sampling path.
void BM_ReductionGrid(benchmark::State& state) {
  const auto px = screen_1080p();
  const platform::ScreenFrame frame{px.data(), 1920, 1080, 1920 * 4};
  std::vector<Rgb> samples;
  std::optional<Rgb> prev;
  for (auto _ : state) {
    capture::grid_sample(frame, samples);
    prev = capture::smooth(prev, capture::target_color(samples, Vividness::Vivid), Vividness::Vivid);
    benchmark::DoNotOptimize(prev);
  }
}
BENCHMARK(BM_ReductionGrid)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
