// The palette of game art, stage by stage (decode, resample to 64 × 64,
// clustering) and in total, on a library hero (3840 × 1240) and a store
// header (460 × 215) JPEG; the extraction alone on a 64 × 64 picture; and the
// remote lighting view as the remote server computes it twice a second,
// while a writer holds the database lock now and then.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "account/account.hpp"
#include "db/db.hpp"
#include "image/decode.hpp"
#include "lighting/handle.hpp"
#include "lighting/palette.hpp"
#include "remote/lighting_snapshot.hpp"
#include "settings/settings.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"

using namespace qm;

namespace {

// Art-like content: a sky gradient, a few soft discs of saturated colour
// and some texture, encoded as a JPEG of quality 90.
test::Bytes art_jpeg(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
  struct Disc {
    float x, y, r;
    float c[3];
  };
  const Disc discs[] = {{0.2f, 0.6f, 0.25f, {230, 60, 40}}, {0.7f, 0.4f, 0.2f, {40, 120, 230}}, {0.5f, 0.8f, 0.15f, {250, 200, 30}}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const float u = static_cast<float>(x) / w, v = static_cast<float>(y) / h;
      float c[3] = {30 + 60 * v, 20 + 40 * v, 80 + 100 * (1 - v)};
      for (const auto& d : discs) {
        const float dx = (u - d.x) * w / h, dy = v - d.y;
        const float k = std::max(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy) / d.r);
        for (int i = 0; i < 3; ++i) c[i] = c[i] * (1 - k) + d.c[i] * k;
      }
      const float grain = 12.0f * std::sin(x * 0.37f + y * 0.11f) * std::cos(y * 0.23f);
      for (int i = 0; i < 3; ++i) px[(std::size_t{y} * w + x) * 3 + i] = static_cast<std::uint8_t>(std::clamp(c[i] + grain, 0.0f, 255.0f));
    }
  return test::jpeg_rgb(w, h, px, 90);
}

const test::Bytes& hero() {
  static const test::Bytes b = art_jpeg(3840, 1240);
  return b;
}
const test::Bytes& header() {
  static const test::Bytes b = art_jpeg(460, 215);
  return b;
}
const test::Bytes& art(int which) { return which == 0 ? hero() : header(); }

void label(benchmark::State& state, int which) {
  state.SetLabel((which == 0 ? "3840x1240 " : "460x215 ") + std::to_string(art(which).size() / 1024) + " KiB");
}

void BM_Decode(benchmark::State& state) {
  const auto& bytes = art(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(image::decode_rgb(bytes));
  label(state, static_cast<int>(state.range(0)));
}

void BM_Resample(benchmark::State& state) {
  const auto picture = *image::decode_rgb(art(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(lighting::palette::working_image(picture));
  label(state, static_cast<int>(state.range(0)));
}

void BM_Cluster(benchmark::State& state) {
  const auto work = lighting::palette::working_image(*image::decode_rgb(art(static_cast<int>(state.range(0)))));
  for (auto _ : state) benchmark::DoNotOptimize(lighting::palette::cluster(work));
  label(state, static_cast<int>(state.range(0)));
}

void BM_PaletteFromImageBytes(benchmark::State& state) {
  const auto& bytes = art(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(lighting::palette::palette_from_image_bytes(bytes));
  label(state, static_cast<int>(state.range(0)));
}

void BM_ExtractPalette64(benchmark::State& state) {
  auto picture = *image::decode_rgb(art_jpeg(64, 64));
  for (auto _ : state) benchmark::DoNotOptimize(lighting::palette::extract_palette(picture));
}

// compute_snapshot as the bridge runs it, a game playing, the manager
// showing its theme. With the writer, another task takes the database lock
// every 20 ms and keeps it 2 ms, and the calls come at random moments (a
// pause of 0 to 2 ms between two, not timed), so that about one in eleven
// meets the lock held, as the bridge's calls every 500 ms would. Median and
// 99th percentile of a call.
void BM_ComputeSnapshot(benchmark::State& state) {
  test::TempDir dir;
  auto conn = db::open(dir.path());
  auto db = std::make_shared<db::Db>(std::move(*conn));
  AppHandle app(shell::Facilities{});
  app.manage(db);
  auto [tx, rx] = lighting::LightingChannel::make();
  auto handle = std::make_shared<lighting::LightingHandle>(std::make_shared<Guarded<lighting::LightingState>>(), std::move(tx));
  {
    auto s = handle->state->lock();
    (*s)->active = "game";
    (*s)->app_id = 570;
    (*s)->theme = lighting::Theme{lighting::Effect::Static, {"#ff5804"}, 100, std::nullopt};
    (*s)->color = "#ff5804";
  }
  app.manage(handle);
  account::set_test_features(std::vector<std::string>{"lighting"});
  (void)settings::put(*db, "lighting_enabled", "1", 1);
  (void)settings::put(*db, "lighting_default_theme", R"({"effect":"static","colors":["#7c3aed"],"brightness":100})", 1);
  {
    auto c = db->lock();
    (void)(*c)->exec(R"(INSERT INTO game_lighting VALUES (570, NULL, '["#ff5804","#2080ff"]', 1))");
  }

  std::atomic<bool> stop{false};
  std::atomic<int> holds{0};
  const bool with_writer = state.range(0) != 0;
  std::thread writer([&] {
    while (with_writer && !stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      auto c = db->lock();
      ++holds;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  std::vector<double> us;
  std::mt19937 rng(36);
  std::uniform_int_distribution<int> pause_us(0, 2000);
  for (auto _ : state) {
    if (with_writer) {
      state.PauseTiming();
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
      state.ResumeTiming();
    }
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(remote::lighting::compute_snapshot(app, 570u));
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  stop = true;
  writer.join();
  account::set_test_features(std::nullopt);
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["max_us"] = us.back();
  state.counters["writer_holds"] = holds.load();
  state.SetLabel(with_writer ? "writer holds the lock 2 ms every 20 ms" : "no writer, back to back");
}

}  // namespace

BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resample)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cluster)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaletteFromImageBytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractPalette64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComputeSnapshot)->Arg(0)->Arg(1)->Iterations(3000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
