#include "image/decode.hpp"

// clang-format off
#include <cstdio>   // jpeglib.h needs FILE and size_t declared first
#include <cstddef>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

// PNG and BMP: the stb decoder, built here with only those two formats and
// with its allocations bounded by `t_alloc_cap`, which each decode sets from
// the picture's announced size: a legitimate picture never needs more, while
// a compressed stream that expands past it (a "zip bomb") fails cleanly.
// JPEG: libjpeg-turbo, whose decoder is hardened against hostile files (the
// stb one is not: a crafted Huffman table writes past its arrays) and about
// five times faster on large art.
namespace {
thread_local std::size_t t_alloc_cap = 0;
void* bounded_malloc(std::size_t n) { return n > t_alloc_cap ? nullptr : std::malloc(n); }
void* bounded_realloc(void* p, std::size_t n) { return n > t_alloc_cap ? nullptr : std::realloc(p, n); }
}  // namespace

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MALLOC(sz) bounded_malloc(sz)
#define STBI_REALLOC(p, sz) bounded_realloc(p, sz)
#define STBI_FREE(p) std::free(p)
#include <stb/stb_image.h>

namespace qm::image {

namespace {

// Beside the picture's own buffers: the decoder's records and tables.
constexpr std::size_t SLACK_CAP = 1u << 20;

// The largest single allocation a picture of this size needs: the inflated
// rows of a 16-bit RGBA PNG (8 bytes a pixel and a filter byte a row), twice
// over for the doubling growth of the buffers (the gathered compressed data
// of a legitimate picture is no larger than its rows), and the slack.
std::size_t cap_for(Size s) {
  return 16 * static_cast<std::size_t>(s.width) * s.height + 2 * static_cast<std::size_t>(s.height) + SLACK_CAP;
}

struct CapScope {
  explicit CapScope(std::size_t cap) { t_alloc_cap = cap; }
  ~CapScope() { t_alloc_cap = 0; }
};

bool fits_int(std::span<const std::uint8_t> bytes) {
  return bytes.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max());
}

bool within_bounds(Size s) {
  return s.width <= MAX_SIDE && s.height <= MAX_SIDE && static_cast<std::uint64_t>(s.width) * s.height <= MAX_PIXELS;
}

// One JPEG decode. libjpeg reports a fatal error by calling `error_exit`,
// which jumps back to the `setjmp` of `run`; everything that lives across the
// jump is in this heap object, so the jump leaves no local in doubt.
struct JpegJob {
  struct Error {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
  };
  jpeg_decompress_struct info{};
  Error error{};
  Size size;
  std::vector<std::uint8_t> row;

  [[noreturn]] static void on_error(j_common_ptr c) { std::longjmp(reinterpret_cast<Error*>(c->err)->jump, 1); }
  // Warnings (a few stray bytes, a missing end marker) are not printed.
  static void on_message(j_common_ptr, int) {}

  // The header's size only (no sink), or the whole picture as RGB rows.
  std::expected<void, DecodeError> run(std::span<const std::uint8_t> bytes, RowSink* sink) {
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = &on_error;
    error.mgr.emit_message = &on_message;
    if (setjmp(error.jump)) {
      jpeg_destroy_decompress(&info);
      return std::unexpected(DecodeError::Damaged);
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
      jpeg_destroy_decompress(&info);
      return std::unexpected(DecodeError::Damaged);
    }
    size = {info.image_width, info.image_height};
    if (!sink || size.width == 0 || size.height == 0 || !within_bounds(size)) {
      jpeg_destroy_decompress(&info);
      if (size.width == 0 || size.height == 0) return std::unexpected(DecodeError::Damaged);
      return {};
    }
    // Four-channel pictures come as CMYK (Adobe's inverted form when its
    // marker says so) and are turned into RGB here.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    info.mem->max_memory_to_use = static_cast<long>(std::min<std::size_t>(cap_for(size), std::numeric_limits<long>::max()));
    jpeg_start_decompress(&info);
    // The decode reads the same header; a mismatch would be a decoder fault.
    if (info.output_width != size.width || info.output_height != size.height) {
      jpeg_destroy_decompress(&info);
      return std::unexpected(DecodeError::Damaged);
    }
    const std::size_t w = info.output_width, channels = static_cast<std::size_t>(info.output_components);
    if (cmyk) row.resize(w * channels);
    sink->begin(size);
    const bool inverted = info.saw_Adobe_marker;
    while (info.output_scanline < info.output_height) {
      const std::uint32_t y = info.output_scanline;
      std::uint8_t* dst = sink->row_buffer(y);
      JSAMPROW rows[1] = {cmyk ? row.data() : dst};
      if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
      if (cmyk) {
        for (std::size_t x = 0; x < w; ++x) {
          const std::uint8_t* p = row.data() + x * 4;
          const unsigned k = inverted ? p[3] : 255u - p[3];
          for (int i = 0; i < 3; ++i) {
            const unsigned c = inverted ? p[i] : 255u - p[i];
            dst[x * 3 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((c * k + 127) / 255);
          }
        }
      }
      sink->row_done(y);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return {};
  }
};

}  // namespace

std::string_view code(DecodeError e) {
  switch (e) {
    case DecodeError::UnknownFormat: return "unknown_format";
    case DecodeError::Damaged: return "damaged";
    case DecodeError::TooLarge: return "too_large";
  }
  return "damaged";
}

std::optional<Format> sniff(std::span<const std::uint8_t> bytes) {
  auto starts = [&](std::string_view magic) {
    return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return Format::Png;
  if (starts("\xFF\xD8\xFF")) return Format::Jpeg;
  if (starts("BM")) return Format::Bmp;
  return std::nullopt;
}

std::expected<Size, DecodeError> read_size(std::span<const std::uint8_t> bytes) {
  const auto format = sniff(bytes);
  if (!format) return std::unexpected(DecodeError::UnknownFormat);
  if (!fits_int(bytes)) return std::unexpected(DecodeError::TooLarge);
  auto be32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
  };
  auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  };
  Size size;
  switch (*format) {
    case Format::Png:
      // The signature, then the IHDR chunk: length 13, "IHDR", width, height.
      if (bytes.size() < 24 || be32(8) != 13 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
        return std::unexpected(DecodeError::Damaged);
      size = {be32(16), be32(20)};
      break;
    case Format::Bmp: {
      // The file header (14 bytes), then the info header: its size, then the
      // width and height (16-bit in the old 12-byte form; a negative height
      // is a picture stored top down).
      if (bytes.size() < 26) return std::unexpected(DecodeError::Damaged);
      if (le32(14) == 12) {
        size = {static_cast<std::uint32_t>(bytes[18] | bytes[19] << 8),
                static_cast<std::uint32_t>(bytes[20] | bytes[21] << 8)};
      } else {
        const auto w = static_cast<std::int32_t>(le32(18));
        const auto h = static_cast<std::int32_t>(le32(22));
        if (w <= 0 || h == std::numeric_limits<std::int32_t>::min()) return std::unexpected(DecodeError::Damaged);
        size = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h < 0 ? -h : h)};
      }
      break;
    }
    case Format::Jpeg: {
      auto job = std::make_unique<JpegJob>();
      if (auto r = job->run(bytes, nullptr); !r) return std::unexpected(r.error());
      size = job->size;
      break;
    }
  }
  if (size.width == 0 || size.height == 0) return std::unexpected(DecodeError::Damaged);
  return size;
}

std::expected<Size, DecodeError> decode_rgb_rows(std::span<const std::uint8_t> bytes, RowSink& sink) {
  auto size = read_size(bytes);
  if (!size) return std::unexpected(size.error());
  if (!within_bounds(*size)) return std::unexpected(DecodeError::TooLarge);
  if (sniff(bytes) == Format::Jpeg) {
    auto job = std::make_unique<JpegJob>();
    if (auto r = job->run(bytes, &sink); !r) return std::unexpected(r.error());
    return *size;
  }

  int w = 0, h = 0, comp = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> data(nullptr, &stbi_image_free);
  {
    CapScope cap(cap_for(*size));
    data.reset(stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp, 3));
  }
  if (!data || w <= 0 || h <= 0) return std::unexpected(DecodeError::Damaged);
  // The decode reads the same header; a mismatch would be a decoder fault.
  if (static_cast<std::uint32_t>(w) != size->width || static_cast<std::uint32_t>(h) != size->height)
    return std::unexpected(DecodeError::Damaged);

  sink.begin(*size);
  const std::size_t stride = static_cast<std::size_t>(w) * 3;
  for (std::uint32_t y = 0; y < size->height; ++y) {
    std::memcpy(sink.row_buffer(y), data.get() + y * stride, stride);
    sink.row_done(y);
  }
  return *size;
}

std::expected<RgbImage, DecodeError> decode_rgb(std::span<const std::uint8_t> bytes) {
  struct Picture final : RowSink {
    RgbImage out;
    void begin(Size size) override {
      out.width = size.width;
      out.height = size.height;
      out.pixels.resize(static_cast<std::size_t>(size.width) * size.height * 3);
    }
    std::uint8_t* row_buffer(std::uint32_t y) override {
      return out.pixels.data() + static_cast<std::size_t>(y) * out.width * 3;
    }
    void row_done(std::uint32_t) override {}
  } picture;
  if (auto size = decode_rgb_rows(bytes, picture); !size) return std::unexpected(size.error());
  return std::move(picture.out);
}

}  // namespace qm::image
