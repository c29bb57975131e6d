// The scaler and the JPEG encoder: the sizes that fit a box, area averaging
// (exact means, fractional shares, no aliasing of fine patterns), and JPEG
// files that the decoder reads back close to what was written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "image/decode.hpp"
#include "image/encode.hpp"
#include "image/scale.hpp"

using namespace qm;
using image::Size;

namespace {

image::RgbImage grey_row(std::vector<std::uint8_t> values) {
  image::RgbImage p;
  p.width = static_cast<std::uint32_t>(values.size());
  p.height = 1;
  for (auto v : values) p.pixels.insert(p.pixels.end(), {v, v, v});
  return p;
}

std::vector<std::uint8_t> reds(const image::RgbImage& p) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < p.pixels.size(); i += 3) out.push_back(p.pixels[i]);
  return out;
}

}  // namespace

TEST(ImageFit, Table) {
  const std::pair<Size, Size> cases[] = {
      {{640, 480}, {300, 225}}, {{640, 640}, {300, 300}}, {{300, 300}, {300, 300}}, {{301, 10}, {300, 10}},
      {{10, 301}, {10, 300}},   {{1000, 1}, {300, 1}},    {{1, 5000}, {1, 300}},    {{120, 80}, {120, 80}},
      {{1920, 1080}, {300, 169}}, {{0, 10}, {0, 0}},
  };
  for (auto [from, want] : cases) {
    const Size got = image::fit_within(from, {300, 300});
    EXPECT_EQ(got, want) << from.width << "x" << from.height << " -> " << got.width << "x" << got.height;
  }
}

TEST(ImageScale, AreaAverages) {
  // Whole pixels: each output is the plain mean of the two it covers.
  EXPECT_EQ(reds(image::scale_area(grey_row({0, 10, 200, 255}), {2, 1})), (std::vector<std::uint8_t>{5, 228}));
  // Three to two: the middle pixel gives half of itself to each side.
  EXPECT_EQ(reds(image::scale_area(grey_row({0, 90, 180}), {2, 1})), (std::vector<std::uint8_t>{30, 150}));
  // Both axes: a 2 × 2 block to one pixel, channel by channel.
  image::RgbImage block{2, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}};
  EXPECT_EQ(image::scale_area(block, {1, 1}).pixels, (std::vector<std::uint8_t>{128, 128, 128}));
  // A one-pixel checkerboard shrunk by an odd factor becomes an even grey
  // (point or triangle sampling would keep stripes of black and white).
  image::RgbImage board;
  board.width = board.height = 640;
  for (std::uint32_t y = 0; y < 640; ++y)
    for (std::uint32_t x = 0; x < 640; ++x) {
      const std::uint8_t v = (x + y) % 2 ? 255 : 0;
      board.pixels.insert(board.pixels.end(), {v, v, v});
    }
  const auto small = image::scale_area(board, {300, 300});
  ASSERT_EQ(small.pixels.size(), 300u * 300 * 3);
  for (auto v : small.pixels) ASSERT_NEAR(v, 127.5, 12);
  // Nothing to scale, or nowhere to: empty.
  EXPECT_TRUE(image::scale_area(image::RgbImage{}, {3, 3}).pixels.empty());
  EXPECT_TRUE(image::scale_area(block, {0, 1}).pixels.empty());
}

TEST(ImageJpeg, EncodesWhatTheDecoderReadsBack) {
  image::RgbImage p;
  p.width = 64;
  p.height = 48;
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x)
      p.pixels.insert(p.pixels.end(), {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5), 90});
  auto jpeg = image::encode_jpeg(p, 75);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(image::sniff(*jpeg), image::Format::Jpeg);
  auto back = image::decode_rgb(*jpeg);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 64u);
  EXPECT_EQ(back->height, 48u);
  double error = 0;
  for (std::size_t i = 0; i < p.pixels.size(); ++i) error += std::abs(int(p.pixels[i]) - int(back->pixels[i]));
  EXPECT_LT(error / static_cast<double>(p.pixels.size()), 4.0);
  // A higher quality costs more bytes.
  EXPECT_GT(image::encode_jpeg(p, 100)->size(), jpeg->size());

  EXPECT_EQ(image::encode_jpeg(image::RgbImage{}, 75).error(), image::EncodeError::Empty);
  EXPECT_EQ(image::encode_jpeg(image::RgbImage{4, 4, {1, 2, 3}}, 75).error(), image::EncodeError::Empty);
}
