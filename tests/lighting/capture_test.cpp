// Screen sync: the reduction of samples to one colour for each vividness,
// the grid's points and the mip level, the box chain, and the capture
// thread on the capture double.
#include <gtest/gtest.h>

#include <cmath>

#include "lighting/capture.hpp"
#include "support/eventually.hpp"
#include "support/fake_capture.hpp"

using namespace qm;
using namespace qm::lighting;
using namespace qm::lighting::capture;
using namespace std::chrono_literals;

namespace {

// Smoothing by a fraction of the distance, rounded, stops within 1 (k 0.35)
// or 2 (k 0.2) of its target.
bool near(std::optional<Rgb> a, Rgb b, int tolerance = 2) {
  return a && std::abs(a->r - b.r) <= tolerance && std::abs(a->g - b.g) <= tolerance &&
         std::abs(a->b - b.b) <= tolerance;
}

std::vector<Rgb> half_red_half_grey() {
  std::vector<Rgb> s(100, Rgb{255, 0, 0});
  s.insert(s.end(), 100, Rgb{128, 128, 128});
  return s;
}

}  // namespace

TEST(CaptureReduction, VividnessTable) {
  EXPECT_EQ(weights(Vividness::Subtle).k, 0.2);
  struct Row {
    Vividness v;
    Rgb target;
    Rgb smoothed_from_black;
  };
  // Half pure red, half mid grey. Subtle averages both halves evenly;
  // balanced weighs red 11 to 1 and pushes it 1.4 from grey; vivid weighs
  // it 121 to 1 and doubles the push.
  // subtle: m = (191.5, 64, 64)/255; balanced: w_red = 2.2, w_grey = 0.2;
  // vivid: w_red = 4.84, w_grey = 0.04.
  const Row rows[] = {
      {Vividness::Subtle, {192, 64, 64}, {38, 13, 13}},
      {Vividness::Balanced, {255, 0, 0}, {89, 0, 0}},
      {Vividness::Vivid, {255, 0, 0}, {89, 0, 0}},
  };
  const auto samples = half_red_half_grey();
  for (const auto& row : rows) {
    EXPECT_EQ(target_color(samples, row.v), row.target) << static_cast<int>(row.v);
    EXPECT_EQ(smooth(Rgb{}, row.target, row.v), row.smoothed_from_black) << static_cast<int>(row.v);
    EXPECT_EQ(smooth(std::nullopt, row.target, row.v), row.target);
  }
  // A dull colour shows the rows apart: (160, 120, 100) on its own.
  const std::vector<Rgb> dull(10, Rgb{160, 120, 100});
  EXPECT_EQ(target_color(dull, Vividness::Subtle), (Rgb{160, 120, 100}));
  EXPECT_EQ(target_color(dull, Vividness::Balanced), (Rgb{173, 117, 89}));
  EXPECT_EQ(target_color(dull, Vividness::Vivid), (Rgb{193, 113, 73}));
}

TEST(CaptureReduction, DarkSamplesAreSkippedAndADarkScreenIsBlack) {
  const std::vector<Rgb> dark(50, Rgb{20, 20, 20});  // 20/255 < 0.08
  EXPECT_EQ(target_color(dark, Vividness::Balanced), Rgb{});
  EXPECT_EQ(target_color({}, Vividness::Vivid), Rgb{});
  // Toward black by 20 % (subtle) or 35 % per frame.
  EXPECT_EQ(smooth(Rgb{100, 200, 50}, Rgb{}, Vividness::Subtle), (Rgb{80, 160, 40}));
  EXPECT_EQ(smooth(Rgb{100, 200, 50}, Rgb{}, Vividness::Vivid), (Rgb{65, 130, 33}));
  // The dark half of a screen does not dilute the bright half.
  std::vector<Rgb> mixed(dark);
  mixed.insert(mixed.end(), 50, Rgb{0, 0, 200});
  EXPECT_EQ(target_color(mixed, Vividness::Subtle), (Rgb{0, 0, 200}));
  // 0.08 exactly is not too dark: 21/255 = 0.0824.
  EXPECT_EQ(target_color(std::vector<Rgb>{{21, 21, 21}}, Vividness::Subtle), (Rgb{21, 21, 21}));
}

TEST(CaptureGrid, PointsAndMipLevels) {
  EXPECT_EQ(grid_x(0, 1920), 15u);
  EXPECT_EQ(grid_x(63, 1920), 1905u);
  EXPECT_EQ(grid_y(0, 1080), 15u);
  EXPECT_EQ(grid_y(35, 1080), 1065u);
  EXPECT_EQ(grid_x(0, 1), 0u);
  EXPECT_EQ(grid_x(63, 64), 63u);
  struct Case {
    std::uint32_t w, h;
    MipLevel want;
  };
  const Case cases[] = {
      {1920, 1080, {4, 120, 67}}, {3840, 2160, {5, 120, 67}}, {2560, 1440, {5, 80, 45}},
      {1280, 720, {4, 80, 45}},   {127, 50, {0, 127, 50}},    {128, 3, {1, 64, 1}},
      {64, 64, {0, 64, 64}},      {1, 1, {0, 1, 1}},          {4096, 1, {6, 64, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(mip_level(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(CaptureGrid, SamplesAndBoxChain) {
  // A 256 × 4 frame whose red rises along x and whose blue marks the rows.
  const std::uint32_t w = 256, h = 4;
  std::vector<std::uint8_t> px(w * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &px[(y * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(y * 60);  // blue
      p[1] = 7;                                    // green
      p[2] = static_cast<std::uint8_t>(x);         // red
      p[3] = 0xEE;
    }
  const platform::ScreenFrame frame{px.data(), w, h, w * 4};
  std::vector<Rgb> out;
  grid_sample(frame, out);
  ASSERT_EQ(out.size(), 2304u);
  EXPECT_EQ(out[0], (Rgb{2, 7, 0}));                 // x = 2, y = 0
  EXPECT_EQ(out[63], (Rgb{254, 7, 0}));              // x = 254
  EXPECT_EQ(out[35 * 64], (Rgb{2, 7, 180}));         // y = 3
  // Level 2: 64 × 1; each pixel the mean of a 4 × 4 block, level by level.
  std::vector<std::uint32_t> scratch;
  mip_sample(frame, out, scratch);
  ASSERT_EQ(out.size(), 64u);
  EXPECT_EQ(out[0], (Rgb{2, 7, 90}));  // red (0..3) -> 1, 3 -> 2; blue 30, 150 -> 90
  EXPECT_EQ(out[63], (Rgb{254, 7, 90}));
  // Levels clipped at a side of 1 still average what is there.
  const platform::ScreenFrame row{px.data(), w, 1, w * 4};
  mip_sample(row, out, scratch);
  ASSERT_EQ(out.size(), 64u);
  EXPECT_EQ(out[10], (Rgb{42, 7, 0}));
}

TEST(CaptureGrid, BoxChainMatchesOneLevelAtATime) {
  // The chain level by level, as plainly as it can be written: each level
  // halves the one before (sizes rounded down, at least 1), each channel the
  // mean of a column's two pixels, then of the two columns, halves rounded up.
  auto avg = [](int a, int b) { return (a + b + 1) / 2; };
  struct Level {
    std::uint32_t w, h;
    std::vector<std::uint8_t> px;  // blue, green, red, unused
  };
  for (auto [w, h] : {std::pair{1920u, 1080u}, {3840u, 2160u}, {1001u, 7u}, {257u, 130u}, {130u, 1u}, {4096u, 3u}}) {
    Level level{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    std::uint32_t seed = w * 31 + h;
    for (auto& b : level.px) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    const std::vector<std::uint8_t> pixels = level.px;
    const platform::ScreenFrame frame{pixels.data(), w, h, static_cast<std::size_t>(w) * 4};
    const MipLevel target = mip_level(w, h);
    for (unsigned l = 0; l < target.level; ++l) {
      Level next{std::max(1u, level.w / 2), std::max(1u, level.h / 2), {}};
      next.px.resize(static_cast<std::size_t>(next.w) * next.h * 4);
      for (std::uint32_t y = 0; y < next.h; ++y)
        for (std::uint32_t x = 0; x < next.w; ++x)
          for (int c = 0; c < 4; ++c) {
            auto at = [&](std::uint32_t xx, std::uint32_t yy) {
              return level.px[(std::min(yy, level.h - 1) * level.w + std::min(xx, level.w - 1)) * 4 + c];
            };
            next.px[(y * next.w + x) * 4 + c] = static_cast<std::uint8_t>(
                avg(avg(at(2 * x, 2 * y), at(2 * x, 2 * y + 1)), avg(at(2 * x + 1, 2 * y), at(2 * x + 1, 2 * y + 1))));
          }
      level = std::move(next);
    }
    ASSERT_EQ(level.w, target.width);
    ASSERT_EQ(level.h, target.height);
    std::vector<Rgb> out;
    std::vector<std::uint32_t> scratch;
    mip_sample(frame, out, scratch);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(level.w) * level.h);
    for (std::size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], (Rgb{level.px[i * 4 + 2], level.px[i * 4 + 1], level.px[i * 4]})) << w << "x" << h << " at " << i;
  }
}

TEST(CaptureThread, ConvergesOnTheScreenAndStopsClean) {
  test::FakeCapture fake;
  fake.set_solid(1920, 1080, 0, 160, 255);
  runtime::Tasks owner;
  Control control(fake, owner);
  EXPECT_EQ(control.update(Vividness::Subtle, Mode::Gpu), std::nullopt);
  ASSERT_TRUE(test::eventually([&] { return control.update(Vividness::Subtle, Mode::Gpu) == Rgb{0, 160, 255}; }));
  // A new vividness reaches the running thread.
  fake.set_solid(1920, 1080, 255, 255, 0);
  ASSERT_TRUE(test::eventually([&] { return near(control.update(Vividness::Vivid, Mode::Grid), {255, 255, 0}); }));
  EXPECT_EQ(fake.opens, 1);
  // A size change (a mode switch) makes a new duplication and capture goes on.
  fake.set_solid(1280, 720, 10, 200, 30);
  ASSERT_TRUE(test::eventually([&] { return near(control.update(Vividness::Subtle, Mode::Gpu), {10, 200, 30}); }));
  EXPECT_EQ(fake.opens, 1);
  // Stop forgets the colour; a new thread starts without it.
  EXPECT_EQ(control.update(Vividness::Subtle, Mode::Stop), std::nullopt);
  fake.set_unavailable("no display");
  EXPECT_EQ(control.update(Vividness::Subtle, Mode::Gpu), std::nullopt);
  ASSERT_TRUE(test::eventually([&] { return fake.opens >= 2; }));
  EXPECT_EQ(control.update(Vividness::Subtle, Mode::Gpu), std::nullopt);
  // It tries again every second until the display comes.
  fake.set_unavailable(std::nullopt);
  ASSERT_TRUE(test::eventually([&] { return control.update(Vividness::Subtle, Mode::Gpu).has_value(); }, 5s));
  // A lost display: everything made again after 1 s.
  const int opens = fake.opens;
  fake.set_failing(true);
  ASSERT_TRUE(test::eventually([&] { return fake.opens > opens; }, 5s));
  fake.set_failing(false);
  EXPECT_EQ(control.update(Vividness::Subtle, Mode::Stop), std::nullopt);
  EXPECT_TRUE(owner.stop_all_until(std::chrono::steady_clock::now() + 2s));
}
