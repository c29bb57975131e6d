// The media reader on the optimised build:
//
// 1. The art road for a 640 × 640 album cover (a JPEG of quality 90 with
//    art-like content): decode, area averaging to 300 × 300, JPEG at
//    quality 75 and the data URL; from the bytes, and from the file as the
//    reader takes it. Goal: under 20 ms.
// 2. One poll against a fake Spotify player on a private session bus (the
//    same track as before, so no art is made): listing the bus's names,
//    the metadata and the playback properties, the record compared and not
//    sent.
#include <benchmark/benchmark.h>

#include <cmath>

#include "platform/media_session.hpp"
#include "remote/media_reader.hpp"
#include "support/fake_mpris.hpp"
#include "support/pictures.hpp"
#include "support/private_bus.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
using namespace qm::remote;

namespace {

test::Bytes cover_jpeg() {
  constexpr std::uint32_t side = 640;
  std::vector<std::uint8_t> px(std::size_t{side} * side * 3);
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      const float u = static_cast<float>(x) / side, v = static_cast<float>(y) / side;
      const float d = std::hypot(u - 0.45f, v - 0.55f);
      const float texture = 18.0f * std::sin(x * 0.7f) * std::cos(y * 0.45f);
      std::uint8_t* p = px.data() + (std::size_t{y} * side + x) * 3;
      p[0] = static_cast<std::uint8_t>(std::clamp(220.0f - 200.0f * d + texture, 0.0f, 255.0f));
      p[1] = static_cast<std::uint8_t>(std::clamp(60.0f + 120.0f * v + texture, 0.0f, 255.0f));
      p[2] = static_cast<std::uint8_t>(std::clamp(40.0f + 180.0f * u - texture, 0.0f, 255.0f));
    }
  return test::jpeg_rgb(side, side, px, 90);
}

void BM_ArtRoad640Jpeg(benchmark::State& state) {
  const auto jpeg = cover_jpeg();
  std::size_t url_bytes = 0;
  for (auto _ : state) {
    auto url = now_playing::art_data_url(jpeg);
    if (!url) state.SkipWithError("no art");
    url_bytes = url ? url->size() : 0;
    benchmark::DoNotOptimize(url);
  }
  state.counters["data_url_kB"] = static_cast<double>(url_bytes) / 1024.0;
}

void BM_ArtRoad640JpegFromFile(benchmark::State& state) {
  test::TempDir dir;
  test::write_bytes((dir / "cover.jpg").string(), cover_jpeg());
  const platform::MediaThumbnail file{platform::MediaThumbnail::Kind::File, (dir / "cover.jpg").string()};
  for (auto _ : state) {
    auto bytes = now_playing::read_thumbnail(file);
    auto url = bytes ? now_playing::art_data_url(*bytes) : std::nullopt;
    if (!url) state.SkipWithError("no art");
    benchmark::DoNotOptimize(url);
  }
}

void BM_MprisPoll(benchmark::State& state) {
  test::PrivateBus bus;
  if (!bus.running()) {
    state.SkipWithError(bus.why_not().c_str());
    return;
  }
  test::FakePlayer other(bus.address(), "org.mpris.MediaPlayer2.vlc", {"Elsewhere", {"Nobody"}, "", ""});
  test::FakePlayer spotify(bus.address(), "org.mpris.MediaPlayer2.spotify", {"Song", {"Ann", "Bo"}, "Album", ""});
  platform::MprisMediaSessions sessions(bus.address());
  auto manager = sessions.request_manager();
  if (!manager) {
    state.SkipWithError(manager.error().c_str());
    return;
  }
  auto [media_tx, media_rx] = MediaFeed::make(std::nullopt);
  auto [art_tx, art_rx] = MediaArtFeed::make(std::nullopt);
  now_playing::MediaReader reader(**manager, media_tx, art_tx);
  reader.poll();  // the track and its (absent) art once
  for (auto _ : state) reader.poll();
  if (!media_rx.borrow()) state.SkipWithError("no record");
}

}  // namespace

BENCHMARK(BM_ArtRoad640Jpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArtRoad640JpegFromFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MprisPoll)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
