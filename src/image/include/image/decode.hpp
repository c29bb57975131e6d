#pragma once
// Pictures from outside the program (game art, the Steam client's library
// cache, the desktop wallpaper): PNG, JPEG and BMP, recognised from their
// first bytes (never from a file name) and decoded to 8-bit RGB. Any other
// format (GIF, WebP, TIFF, ...) and a damaged file are refused, and so is a
// picture whose header announces more than MAX_SIDE pixels on a side or more
// than MAX_PIXELS in all: the header is read before anything is allocated,
// and the decoder's own allocations are bounded by what such a picture
// needs, so a hostile file ends in an error, never in an exhausted memory.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qm::image {

inline constexpr std::uint32_t MAX_SIDE = 16384;
inline constexpr std::uint64_t MAX_PIXELS = 64ull << 20;  // 64 megapixels

// Rows from the top, each left to right, three bytes a pixel: red, green, blue.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

enum class Format { Png, Jpeg, Bmp };

// The format the bytes begin with; none for anything else.
std::optional<Format> sniff(std::span<const std::uint8_t> bytes);

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

enum class DecodeError {
  UnknownFormat,  // not PNG, JPEG or BMP
  Damaged,        // the format's data does not decode
  TooLarge,       // the header's size is beyond MAX_SIDE or MAX_PIXELS
};
std::string_view code(DecodeError e);

// The size the header announces, read without decoding the pixels.
std::expected<Size, DecodeError> read_size(std::span<const std::uint8_t> bytes);

// Decodes to 8-bit RGB: grey is copied into the three channels, an alpha
// channel is dropped without blending, 16-bit samples are scaled to 0..255,
// CMYK is turned into RGB.
std::expected<RgbImage, DecodeError> decode_rgb(std::span<const std::uint8_t> bytes);

// Where a decode puts its rows, for readers that use each row once and need
// no whole picture: `begin` gets the size before any row, `row_buffer(y)`
// gives room for row y (width × 3 bytes), `row_done(y)` follows once the
// room holds it. Rows come from the top, each at most once; a damaged
// stream may end before the last row (the rows never given count as black,
// as in `decode_rgb`), and a decode that fails stops calling.
class RowSink {
 public:
  virtual void begin(Size size) = 0;
  virtual std::uint8_t* row_buffer(std::uint32_t y) = 0;
  virtual void row_done(std::uint32_t y) = 0;

 protected:
  ~RowSink() = default;
};

// `decode_rgb` into a sink; the size on success.
std::expected<Size, DecodeError> decode_rgb_rows(std::span<const std::uint8_t> bytes, RowSink& sink);

}  // namespace qm::image
