// Palette extraction on small made pictures whose colours sit on the
// thresholds; the expected colours are worked out by hand from the rules
// (the vivid colour of (r, g, b) with mx, mn: s = (mx − mn) / mx,
// floor L = 255 (1 − s)³, channel (x − mn) / (mx − mn) × (255 − L) + L).
#include <gtest/gtest.h>

#include <cmath>

#include "lighting/palette.hpp"
#include "support/pictures.hpp"

using namespace qm;
using namespace qm::lighting;
using palette::Palette;
using theme::Rgb;

namespace {

image::RgbImage picture(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px) {
  return {w, h, std::move(px)};
}

// 64 × 64 of `first` for the first `n` pixels in scan order, `rest` after.
image::RgbImage split(std::size_t n, Rgb first, Rgb rest) {
  std::vector<std::uint8_t> px;
  for (std::size_t i = 0; i < 4096; ++i) {
    const Rgb& c = i < n ? first : rest;
    px.insert(px.end(), {c.r, c.g, c.b});
  }
  return picture(64, 64, std::move(px));
}

image::RgbImage solid(std::uint32_t w, std::uint32_t h, Rgb c) { return picture(w, h, test::solid_rgb(w, h, c.r, c.g, c.b)); }

}  // namespace

TEST(Palette, PicturesWithKnownPalettes) {
  const Rgb red{255, 0, 0}, blue{0, 0, 255}, green{0, 255, 0}, grey{128, 128, 128};
  struct Case {
    const char* name;
    image::RgbImage pic;
    Palette want;
  };
  const Case cases[] = {
      // s = 0.75, L = 255 × 0.015625 = 3.98; green (50/150) × 251.02 + 3.98 = 87.66.
      {"one colour", solid(64, 64, {200, 100, 50}), {{255, 88, 4}}},
      // Equal clusters keep their centre order; the first centre is the last
      // of the equally vivid samples, a blue one.
      {"red over blue", split(2048, red, blue), {blue, red}},
      {"grey", solid(64, 64, grey), {}},
      {"black", solid(64, 64, {0, 0, 0}), {}},
      {"white", solid(64, 64, {255, 255, 255}), {}},
      {"no pixels", picture(0, 0, {}), {}},
      {"no rows", picture(10, 0, {}), {}},
      // A cluster needs 41 of the 4096 pixels (1 %).
      {"40 green are too few", split(4056, red, green), {red}},
      {"41 green are enough", split(4055, red, green), {red, green}},
      // (230, 40, 0) becomes (255, 44, 0), 44 from red: nearer than 70.
      {"a near colour is passed over", split(3000, red, {230, 40, 0}), {red}},
      // (255, 70, 0) lies exactly 70 from red and joins; (255, 69, 0) does not.
      {"70 apart joins", split(3000, red, {255, 70, 0}), {red, {255, 70, 0}}},
      {"69 apart does not", split(3000, red, {255, 69, 0}), {red}},
      // The value threshold: 39 / 255 ≥ 0.15 > 38 / 255.
      {"value 38 is no sample", solid(64, 64, {38, 0, 0}), {}},
      {"value 39 is a sample", solid(64, 64, {39, 0, 0}), {red}},
      // The saturation threshold: 50 / 200 = 0.25 exactly; L = 255 × 0.421875.
      {"saturation 0.25 is a sample", solid(64, 64, {200, 150, 150}), {{255, 108, 108}}},
      {"saturation below 0.25 is not", solid(64, 64, {200, 151, 151}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(palette::extract_palette(c.pic), c.want);
  }
}

TEST(Palette, MostWidespreadFirstAndAtMostThree) {
  // Four clusters of different sizes, far apart: the three largest, largest first.
  std::vector<std::uint8_t> px;
  auto add = [&](std::size_t n, Rgb c) {
    for (std::size_t i = 0; i < n; ++i) px.insert(px.end(), {c.r, c.g, c.b});
  };
  add(500, {255, 0, 0});
  add(1500, {0, 255, 0});
  add(1000, {0, 0, 255});
  add(1096, {255, 0, 255});
  EXPECT_EQ(palette::extract_palette(picture(64, 64, std::move(px))),
            (Palette{{0, 255, 0}, {255, 0, 255}, {0, 0, 255}}));
}

TEST(Palette, SampleTestOnItsEdges) {
  EXPECT_FALSE(palette::is_vivid_pixel(38, 0, 0));
  EXPECT_TRUE(palette::is_vivid_pixel(39, 0, 0));
  EXPECT_TRUE(palette::is_vivid_pixel(200, 150, 150));
  EXPECT_FALSE(palette::is_vivid_pixel(200, 151, 151));
  EXPECT_FALSE(palette::is_vivid_pixel(0, 0, 0));
  EXPECT_FALSE(palette::is_vivid_pixel(255, 255, 255));
}

TEST(Palette, VividColour) {
  EXPECT_EQ(palette::vivid_color(200, 100, 50), (Rgb{255, 88, 4}));
  // A centre of three equal channels (opposite hues mixed) becomes white.
  EXPECT_EQ(palette::vivid_color(85, 85, 85), (Rgb{255, 255, 255}));
  EXPECT_EQ(palette::vivid_color(0, 0, 0), (Rgb{255, 255, 255}));
  EXPECT_EQ(palette::vivid_color(0, 0, 128), (Rgb{0, 0, 255}));
}

TEST(PaletteResample, SixtyFourSquareIsUsedPixelForPixel) {
  std::vector<std::uint8_t> px(4096 * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 31 + 7);
  EXPECT_EQ(palette::working_image(picture(64, 64, px)).pixels, px);
}

TEST(PaletteResample, TriangleFilterWeights) {
  // 128 columns alternating 200, 0 (each row the same): the ratio 2 gives
  // the weights 1/8, 3/8, 3/8, 1/8 inside, so every inner column is 100; at
  // the edges the window is cut and renormalised: 200 × (0.75 + 0.25) / 1.75
  // = 114.3 on the left, 200 × 0.75 / 1.75 = 85.7 on the right.
  std::vector<std::uint8_t> px;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x) {
      const std::uint8_t v = x % 2 == 0 ? 200 : 0;
      px.insert(px.end(), {v, v, v});
    }
  const auto work = palette::working_image(picture(128, 64, px));
  ASSERT_EQ(work.width, 64u);
  ASSERT_EQ(work.pixels.size(), 4096u * 3);
  for (int y : {0, 31, 63}) {
    const std::uint8_t* row = work.pixels.data() + y * 64 * 3;
    EXPECT_EQ(row[0], 114);
    for (int x = 1; x < 63; ++x) EXPECT_EQ(row[x * 3], 100) << x;
    EXPECT_EQ(row[63 * 3], 86);
  }
  // The same along the columns (the first pass).
  std::vector<std::uint8_t> tall;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 64; ++x) {
      const std::uint8_t v = y % 2 == 0 ? 200 : 0;
      tall.insert(tall.end(), {v, 0, 0});
    }
  const auto squeezed = palette::working_image(picture(64, 128, tall));
  EXPECT_EQ(squeezed.pixels[0], 114);
  EXPECT_EQ(squeezed.pixels[5 * 64 * 3], 100);
  EXPECT_EQ(squeezed.pixels[63 * 64 * 3], 86);
  EXPECT_EQ(squeezed.pixels[1], 0);
}

TEST(PaletteResample, AnyOtherSizeIsSqueezedToSixtyFour) {
  // A tall picture, a wide one and one smaller than 64: all give the
  // uniform colour's palette, whatever the aspect.
  for (auto [w, h] : {std::pair{1u, 1000u}, std::pair{3000u, 2u}, std::pair{5u, 7u}, std::pair{65u, 64u}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    auto work = palette::working_image(solid(w, h, {200, 100, 50}));
    EXPECT_EQ(work.pixels, test::solid_rgb(64, 64, 200, 100, 50));
    EXPECT_EQ(palette::extract_palette(solid(w, h, {200, 100, 50})), (Palette{{255, 88, 4}}));
  }
  // Upscaling interpolates: a 2 × 1 picture of black and white is a ramp.
  const auto ramp = palette::working_image(picture(2, 1, {0, 0, 0, 255, 255, 255}));
  EXPECT_EQ(ramp.pixels[0], 0);
  EXPECT_LT(ramp.pixels[20 * 3], ramp.pixels[40 * 3]);
  EXPECT_EQ(ramp.pixels[63 * 3], 255);
}

TEST(PaletteBytes, DecodesTheThreeFormatsAndRefusesOthers) {
  const auto px = test::solid_rgb(64, 64, 200, 100, 50);
  EXPECT_EQ(palette::palette_from_image_bytes(test::png_rgb(64, 64, px)), (Palette{{255, 88, 4}}));
  EXPECT_EQ(palette::palette_from_image_bytes(test::bmp_rgb(64, 64, px)), (Palette{{255, 88, 4}}));
  auto jpeg = palette::palette_from_image_bytes(test::jpeg_rgb(64, 64, px, 100));
  ASSERT_TRUE(jpeg);
  ASSERT_EQ(jpeg->size(), 1u);
  EXPECT_EQ((*jpeg)[0].r, 255);
  EXPECT_EQ(palette::palette_from_image_bytes(test::png_rgb(64, 64, test::solid_rgb(64, 64, 90, 90, 90))), Palette{});
  for (const auto& other : {test::gif_1x1(), test::webp_start(), test::tiff_start(), test::Bytes{'t', 'e', 'x', 't'}})
    EXPECT_EQ(palette::palette_from_image_bytes(other), std::nullopt);
}

// Rows resampled as the decoder gives them make the working image of the
// whole decoded picture, byte for byte; a JPEG cut short leaves its missing
// rows black in both.
TEST(PaletteBytes, RowsFromTheDecoderMakeTheWholePicturesWorkingImage) {
  const auto varied = [](std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        auto* p = px.data() + (std::size_t{y} * w + x) * 3;
        p[0] = static_cast<std::uint8_t>(x * 7 + y);
        p[1] = static_cast<std::uint8_t>((x / 13 + y / 5) * 40);
        p[2] = static_cast<std::uint8_t>(y * 255 / h);
      }
    return px;
  };
  auto cut = test::jpeg_rgb(701, 377, varied(701, 377), 90);
  cut.resize(cut.size() / 2);
  for (const auto& bytes : {test::jpeg_rgb(701, 377, varied(701, 377), 90), test::png_rgb(97, 213, varied(97, 213)),
                            test::png_rgb(40, 9, varied(40, 9)), test::bmp_rgb(64, 64, varied(64, 64)), cut}) {
    const auto whole = image::decode_rgb(bytes);
    ASSERT_TRUE(whole);
    const auto rows = palette::working_image_of_bytes(bytes);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->pixels, palette::working_image(*whole).pixels) << whole->width << "x" << whole->height;
  }
  EXPECT_EQ(palette::working_image_of_bytes(test::gif_1x1()), std::nullopt);
}

TEST(PaletteBytes, FormatColors) {
  EXPECT_EQ(palette::format_colors(Palette{{255, 88, 4}, {0, 0, 0}, {10, 171, 255}}),
            (std::vector<std::string>{"#ff5804", "#000000", "#0aabff"}));
  EXPECT_TRUE(palette::format_colors(Palette{}).empty());
}
