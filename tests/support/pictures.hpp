#pragma once
// Picture files made by the tests: PNG (any colour type and depth, also with
// a header that lies about its size), BMP and JPEG, from pixels given here.
#include <cstdint>
#include <string>
#include <vector>

namespace qm::test {

using Bytes = std::vector<std::uint8_t>;

// A picture of `w` × `h` RGB pixels, every pixel `rgb`.
std::vector<std::uint8_t> solid_rgb(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// PNG of raw samples (rows top down, no filter bytes): colour type 0 grey,
// 2 RGB, 3 palette (with `palette` RGB triples), 4 grey+alpha, 6 RGBA; bit
// depth 8 or 16 (16-bit samples big-endian as PNG stores them).
Bytes png(std::uint32_t w, std::uint32_t h, int color_type, int bit_depth, const std::vector<std::uint8_t>& samples,
          const std::vector<std::uint8_t>& palette = {});
// An 8-bit RGB PNG.
Bytes png_rgb(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgb);
// A PNG whose header announces `w` × `h` but whose data is `idat` (already
// compressed, any length).
Bytes png_announcing(std::uint32_t w, std::uint32_t h, const Bytes& idat);
// zlib-compressed bytes (best compression).
Bytes deflate(const Bytes& raw);

// A 24-bit BMP.
Bytes bmp_rgb(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgb);
// A baseline JPEG of the given quality (1..100).
Bytes jpeg_rgb(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgb, int quality = 95);

// A JPEG of CMYK samples as Adobe writes them (inverted: 255 is no ink).
Bytes jpeg_adobe_cmyk(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& cmyk);

// A 1 × 1 GIF, the start of a WebP and of a TIFF file: pictures of formats
// that are not read.
Bytes gif_1x1();
Bytes webp_start();
Bytes tiff_start();

void write_bytes(const std::string& path, const Bytes& bytes);

}  // namespace qm::test
