/*
 * Builds small picture files in memory and can write them to disk. PNGs are put together here:
 * `png` turns raw samples into filtered rows, `deflate` packs them and `png_with` wraps the result
 * in checksummed chunks; `png_announcing` enters at that last step, so its header need not agree
 * with its data. BMP and RGB JPEG come from the stb writer through `sink`, CMYK JPEG from libjpeg.
 * No state is shared between calls.
 */
#include "support/pictures.hpp"

#include <zlib.h>

#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <fstream>
#include <stdexcept>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace qm::test {

namespace {

// Most significant byte first, as PNG stores its integers: 0x01020304 is appended as 01 02 03 04.
void put32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(Bytes& out, const char* type, const Bytes& data) {
  // The length counts the data alone, without the type or the checksum.
  put32(out, static_cast<std::uint32_t>(data.size()));
  // The checksum covers type and data but not the length, so those two are joined before `crc32`
  // runs over them.
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

Bytes png_with(std::uint32_t w, std::uint32_t h, int color_type, int bit_depth, const Bytes& idat,
               const Bytes& palette) {
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  ihdr.push_back(static_cast<std::uint8_t>(bit_depth));
  ihdr.push_back(static_cast<std::uint8_t>(color_type));
  // Compression, filter method and interlace, all zero: deflate, the standard filters, no
  // interlacing. They bring the header to its fixed 13 bytes.
  ihdr.insert(ihdr.end(), {0, 0, 0});
  chunk(out, "IHDR", ihdr);
  // A palette has to stand before the image data; decoders need it to read the indices.
  if (!palette.empty()) chunk(out, "PLTE", palette);
  chunk(out, "IDAT", idat);
  chunk(out, "IEND", {});
  return out;
}

// Samples per pixel. A palette picture has one, the index, though its colours are triples.
int channels_of(int color_type) {
  switch (color_type) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
  }
  throw std::invalid_argument("colour type");
}

// stb hands over the file in pieces, so each call appends to the `Bytes` behind `ctx`.
void sink(void* ctx, void* data, int size) {
  auto* out = static_cast<Bytes*>(ctx);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

}  // namespace

std::vector<std::uint8_t> solid_rgb(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> out;
  // Widened before multiplying, since w * h * 3 could wrap in 32 bits.
  out.reserve(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) out.insert(out.end(), {r, g, b});
  return out;
}

Bytes deflate(const Bytes& raw) {
  // `size` goes in as the worst-case capacity and comes back as the length really used, hence the
  // resize below.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK)
    throw std::runtime_error("compress2");
  out.resize(size);
  return out;
}

Bytes png(std::uint32_t w, std::uint32_t h, int color_type, int bit_depth, const std::vector<std::uint8_t>& samples,
          const std::vector<std::uint8_t>& palette) {
  // Bytes in one row: 2 pixels of 16-bit RGB make 2 * 3 * 2 = 12. The division needs a depth that
  // is a multiple of 8.
  const std::size_t row = static_cast<std::size_t>(w) * channels_of(color_type) * (bit_depth / 8);
  // An exact match keeps the row slices below inside `samples`.
  if (samples.size() != row * h) throw std::invalid_argument("sample count");
  Bytes raw;
  raw.reserve((row + 1) * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);  // filter: none
    raw.insert(raw.end(), samples.begin() + static_cast<std::ptrdiff_t>(y * row),
               samples.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
  }
  return png_with(w, h, color_type, bit_depth, deflate(raw), palette);
}

Bytes png_rgb(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgb) { return png(w, h, 2, 8, rgb); }

Bytes png_announcing(std::uint32_t w, std::uint32_t h, const Bytes& idat) { return png_with(w, h, 2, 8, idat, {}); }

Bytes bmp_rgb(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgb) {
  Bytes out;
  stbi_write_bmp_to_func(sink, &out, static_cast<int>(w), static_cast<int>(h), 3, rgb.data());
  return out;
}

Bytes jpeg_rgb(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgb, int quality) {
  Bytes out;
  stbi_write_jpg_to_func(sink, &out, static_cast<int>(w), static_cast<int>(h), 3, rgb.data(), quality);
  return out;
}

// `cmyk` must hold w * h * 4 bytes; the size is not checked. Errors go to libjpeg's standard
// handler, which ends the process.
Bytes jpeg_adobe_cmyk(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& cmyk) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  // The defaults depend on the input colour space, so that is set first; they also reset the
  // quality, so that is set afterwards.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
    // libjpeg advances `next_scanline` itself. With w = 3, row 2 starts at byte 2 * 3 * 4 = 24.
    JSAMPROW row = const_cast<JSAMPLE*>(cmyk.data() + std::size_t{c.next_scanline} * w * 4);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // libjpeg allocated `buf` and leaves it to the caller; pointer and size are final only once
  // compression has finished.
  Bytes out(buf, buf + size);
  std::free(buf);
  return out;
}

Bytes gif_1x1() {
  return {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0,
          2, 2, 'D', 1, 0, ';'};
}

Bytes webp_start() {
  return {'R', 'I', 'F', 'F', 26, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 13, 0, 0, 0, 0x2f, 0, 0, 0, 0x10,
          0x07, 0x10, 0x11, 0x11, 0x88, 0x88, 0xfe, 0x07, 0};
}

Bytes tiff_start() { return {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}; }

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qm::test
