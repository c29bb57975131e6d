// Pictures from outside: the three formats decoded to 8-bit RGB, every other
// format refused, hostile headers and streams refused before they cost
// memory, and picture files read only when they are regular and small.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "image/decode.hpp"
#include "image/file.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
using test::Bytes;
namespace fs = std::filesystem;

namespace {

// Rows from the top, three bytes per pixel. Pixel (1,0) is 7, 0, 3 and pixel (0,1) is 0, 11, 3, so
// swapped channels, mirrored rows or swapped axes change the result.
std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      px.insert(px.end(), {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 11),
                           static_cast<std::uint8_t>((x + y) * 3)});
  return px;
}

// A JPEG start of frame announcing w × h, for the size checks.
Bytes jpeg_announcing(std::uint16_t w, std::uint16_t h) {
  Bytes j = test::jpeg_rgb(8, 8, test::solid_rgb(8, 8, 1, 2, 3));
  // Starts after the two-byte start marker and stops while i + 8 is still inside the file, the
  // furthest byte written. From the marker, height lies at 5 and 6 and width at 7 and 8, high byte
  // first: 16385 becomes 0x40, 0x01. The picture data stays that of 8 × 8.
  for (std::size_t i = 2; i + 8 < j.size(); ++i) {
    if (j[i] == 0xFF && (j[i + 1] == 0xC0 || j[i + 1] == 0xC1)) {
      j[i + 5] = static_cast<std::uint8_t>(h >> 8);
      j[i + 6] = static_cast<std::uint8_t>(h);
      j[i + 7] = static_cast<std::uint8_t>(w >> 8);
      j[i + 8] = static_cast<std::uint8_t>(w);
      return j;
    }
  }
  ADD_FAILURE() << "no start of frame";
  return j;
}

Bytes bmp_announcing(std::int32_t w, std::int32_t h) {
  Bytes b = test::bmp_rgb(2, 2, test::solid_rgb(2, 2, 9, 9, 9));
  // BMP stores width at offset 18 and height at 22, low byte first. The unsigned cast keeps the
  // bit pattern of a negative height, which marks a top-down picture: -9000 is written as D8 DC FF
  // FF.
  for (int i = 0; i < 4; ++i) {
    b[18 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(w) >> (8 * i));
    b[22 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(h) >> (8 * i));
  }
  return b;
}

}  // namespace

TEST(ImageSniff, FromTheBytesOnly) {
  EXPECT_EQ(image::sniff(test::png_rgb(1, 1, {1, 2, 3})), image::Format::Png);
  EXPECT_EQ(image::sniff(test::jpeg_rgb(1, 1, {1, 2, 3})), image::Format::Jpeg);
  EXPECT_EQ(image::sniff(test::bmp_rgb(1, 1, {1, 2, 3})), image::Format::Bmp);
  // Besides other formats this covers an empty input and a PNG signature cut off after two bytes;
  // neither may be read past its end.
  for (const Bytes& other : {test::gif_1x1(), test::webp_start(), test::tiff_start(), Bytes{}, Bytes{0x89, 'P'},
                             Bytes{'h', 'e', 'l', 'l', 'o'}}) {
    EXPECT_FALSE(image::sniff(other));
    auto d = image::decode_rgb(other);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), image::DecodeError::UnknownFormat);
  }
}

TEST(ImageDecode, EveryFormatToRgb) {
  // Five pixels make a 15-byte row, which BMP pads to 16, so the padding must be skipped. PNG and
  // BMP are lossless and can be compared exactly.
  const auto px = gradient(5, 3);
  for (const Bytes& file : {test::png_rgb(5, 3, px), test::bmp_rgb(5, 3, px)}) {
    auto d = image::decode_rgb(file);
    ASSERT_TRUE(d) << image::code(d.error());
    EXPECT_EQ(d->width, 5u);
    EXPECT_EQ(d->height, 3u);
    EXPECT_EQ(d->pixels, px);
  }
  // Incompressible 16-bit RGBA: the decoder's memory bound leaves room for
  // the largest legitimate layout.
  std::mt19937 rng(7);
  // Eight bytes per pixel: four samples of two bytes, high byte first. Noise hardly compresses, so
  // the file is about as large as its raw data. The fixed seed makes each run the same.
  Bytes noise(301u * 203 * 8);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  auto deep = image::decode_rgb(test::png(301, 203, 6, 16, noise));
  ASSERT_TRUE(deep) << image::code(deep.error());
  EXPECT_EQ(deep->pixels[0], noise[0]);  // the high byte of each sample
  EXPECT_EQ(deep->pixels[1], noise[2]);
  // Index 3 is the red of the second pixel, whose samples start at byte 8; the first pixel's alpha
  // is dropped.
  EXPECT_EQ(deep->pixels[3], noise[8]);

  // CMYK as Adobe writes it: red is no cyan, full magenta and yellow, no black.
  std::vector<std::uint8_t> cmyk;
  // In this inverted form 255 means no ink and 0 full ink. A decoder that missed the inversion
  // would not produce red.
  for (int i = 0; i < 16 * 16; ++i) cmyk.insert(cmyk.end(), {255, 0, 0, 255});
  auto red = image::decode_rgb(test::jpeg_adobe_cmyk(16, 16, cmyk));
  ASSERT_TRUE(red) << image::code(red.error());
  EXPECT_NEAR(red->pixels[0], 255, 2);
  EXPECT_NEAR(red->pixels[1], 0, 2);
  EXPECT_NEAR(red->pixels[2], 0, 2);

  // JPEG is lossy: near the original.
  auto j = image::decode_rgb(test::jpeg_rgb(16, 16, test::solid_rgb(16, 16, 200, 100, 50), 100));
  ASSERT_TRUE(j);
  ASSERT_EQ(j->pixels.size(), 16u * 16 * 3);
  EXPECT_NEAR(j->pixels[0], 200, 3);
  EXPECT_NEAR(j->pixels[1], 100, 3);
  EXPECT_NEAR(j->pixels[2], 50, 3);
}

TEST(ImageDecode, PngLayoutsBecomeRgb) {
  struct Case {
    const char* name;
    int color_type, depth;
    Bytes samples, palette;
    Bytes want;  // the one pixel as RGB
  };
  // 16-bit samples keep their high byte: 0x8000 gives 128 and 0x00FF gives 0. In the palette case
  // the sample 1 picks the second entry, 9, 8, 7. A fully transparent pixel still yields its
  // stored colour.
  const Case cases[] = {
      {"grey copied into three channels", 0, 8, {77}, {}, {77, 77, 77}},
      {"grey and alpha", 4, 8, {77, 0}, {}, {77, 77, 77}},
      {"alpha dropped without blending", 6, 8, {10, 20, 30, 0}, {}, {10, 20, 30}},
      {"16-bit scaled", 2, 16, {0xFF, 0xFF, 0x80, 0x00, 0x00, 0xFF}, {}, {255, 128, 0}},
      {"palette", 3, 8, {1}, {0, 0, 0, 9, 8, 7}, {9, 8, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = image::decode_rgb(test::png(1, 1, c.color_type, c.depth, c.samples, c.palette));
    ASSERT_TRUE(d) << image::code(d.error());
    EXPECT_EQ(d->pixels, c.want);
  }
}

TEST(ImageDecode, HeadersBeyondTheBoundsAreNoPicture) {
  const Bytes tiny_idat = test::deflate(Bytes(16, 0));
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Two limits are tested apart. 16385 × 1 is tiny in area but too long on one side; 9000 × 9000
  // has shorter sides but 81 million pixels. For the top-down BMP the height must count by its
  // magnitude.
  const Case cases[] = {
      {"PNG 100000 x 100000", test::png_announcing(100000, 100000, tiny_idat)},
      {"PNG 16385 wide", test::png_announcing(16385, 1, tiny_idat)},
      {"PNG 9000 x 9000 (81 megapixels)", test::png_announcing(9000, 9000, tiny_idat)},
      {"JPEG 16385 x 16", jpeg_announcing(16385, 16)},
      {"JPEG 9000 x 9000", jpeg_announcing(9000, 9000)},
      {"BMP 100000 x 100000", bmp_announcing(100000, 100000)},
      {"BMP top-down 9000 x 9000", bmp_announcing(9000, -9000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = image::decode_rgb(c.bytes);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), image::DecodeError::TooLarge);
  }
  // read_size reports what the header says without applying those limits, so a caller has to check
  // them itself.
  auto size = image::read_size(test::png_announcing(100000, 100000, tiny_idat));
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (image::Size{100000, 100000}));
  // 8192 x 8192 is 64 megapixels: within the bounds (the data then is short).
  auto edge = image::decode_rgb(test::png_announcing(8192, 8192, tiny_idat));
  ASSERT_FALSE(edge);
  // Damaged instead of TooLarge shows that the size check was passed and the missing data was what
  // failed.
  EXPECT_EQ(edge.error(), image::DecodeError::Damaged);
}

TEST(ImageDecode, ACompressedStreamThatExpandsPastItsPictureIsRefused) {
  // 1 x 1 announced, 16 MiB of zeros inflated: the decoder's growth stops
  // at the bound a 1 x 1 picture needs.
  Bytes zeros(16u << 20, 0);
  const Bytes bomb = test::png_announcing(1, 1, test::deflate(zeros));
  zeros = {};
  // Makes sure the input itself is small, so the refusal is owed to what it expands to.
  ASSERT_LT(bomb.size(), 1u << 20);
  auto d = image::decode_rgb(bomb);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), image::DecodeError::Damaged);
}

TEST(ImageDecode, DamagedAndMutatedFilesAreRefusedNotCrashed) {
  const auto px = gradient(23, 17);
  const Bytes sources[] = {test::png_rgb(23, 17, px), test::bmp_rgb(23, 17, px), test::jpeg_rgb(23, 17, px, 80)};
  std::mt19937 rng(36);
  for (const Bytes& good : sources) {
    // At most 40 cuts per file, starting with the empty one: 1000 bytes give steps of 26. A
    // shortened file may still decode, in which case the buffer must match the stated size.
    for (std::size_t cut = 0; cut < good.size(); cut += 1 + good.size() / 40) {
      Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
      auto d = image::decode_rgb(truncated);
      if (d) {
        EXPECT_EQ(d->pixels.size(), std::size_t{d->width} * d->height * 3);
      }
    }
    for (int round = 0; round < 300; ++round) {
      Bytes m = good;
      const int flips = 1 + static_cast<int>(rng() % 8);
      // Replaces one to eight bytes but leaves the first two alone, so BMP and JPEG files keep
      // their signature and still reach their decoders.
      for (int f = 0; f < flips; ++f) m[2 + rng() % (m.size() - 2)] = static_cast<std::uint8_t>(rng());
      auto d = image::decode_rgb(m);  // any answer but a crash
      if (d) {
        // Widened before multiplying, since a 32-bit product could wrap and slip under the limit.
        EXPECT_LE(std::uint64_t{d->width} * d->height, image::MAX_PIXELS);
        EXPECT_EQ(d->pixels.size(), std::size_t{d->width} * d->height * 3);
      }
    }
  }
  for (int round = 0; round < 200; ++round) {
    Bytes noise(1 + rng() % 4096);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    const std::array<Bytes, 3> magic{Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, Bytes{0xFF, 0xD8, 0xFF},
                                     Bytes{'B', 'M'}};
    const Bytes& head = magic[round % 3];
    // Noise shorter than the signature gets just as much of it as fits: five bytes of noise take
    // the first five of PNG's eight.
    std::copy(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(std::min(head.size(), noise.size())),
              noise.begin());
    (void)image::decode_rgb(noise);
  }
}

TEST(ImageFile, OnlyRegularFilesWithinTheCap) {
  test::TempDir dir;
  const fs::path file = dir.path() / "art.png";
  test::write_bytes(file.string(), test::png_rgb(1, 1, {1, 2, 3}));
  auto ok = image::read_file(file);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, test::png_rgb(1, 1, {1, 2, 3}));

  test::write_bytes((dir.path() / "empty").string(), {});
  // An empty file is a successful read of no bytes; whether it is a picture is left to the
  // decoder.
  EXPECT_EQ(image::read_file(dir.path() / "empty"), std::vector<std::uint8_t>{});

  // A FIFO without a writer would block a plain open; it is refused at once.
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(image::read_file(fifo).error(), image::ReadError::NotRegular);
  // A device that never ends, so reading until end of file would not return.
  EXPECT_EQ(image::read_file("/dev/zero").error(), image::ReadError::NotRegular);
  EXPECT_EQ(image::read_file(dir.path()).error(), image::ReadError::NotRegular);
  EXPECT_EQ(image::read_file(dir.path() / "missing").error(), image::ReadError::Missing);

  // 40 MiB (sparse): past the 32 MiB cap.
  const fs::path big = dir.path() / "big.jpg";
  test::write_bytes(big.string(), {0xFF, 0xD8, 0xFF});
  fs::resize_file(big, 40u << 20);
  EXPECT_EQ(image::read_file(big).error(), image::ReadError::TooLarge);
  // Exactly the cap is accepted. The content is three JPEG bytes and zeros, which shows that
  // read_file judges type and size, not the picture.
  fs::resize_file(big, image::MAX_FILE_BYTES);
  EXPECT_TRUE(image::read_file(big));
  // The second argument replaces the default cap for this call.
  EXPECT_EQ(image::read_file(big, 100).error(), image::ReadError::TooLarge);
  // A link to a picture is read as the picture.
  fs::create_symlink(file, dir.path() / "link.png");
  EXPECT_TRUE(image::read_file(dir.path() / "link.png"));
}
