#pragma once
// Writing pictures: baseline JPEG from 8-bit RGB with libjpeg-turbo.
#include <cstdint>
#include <expected>
#include <vector>

#include "image/decode.hpp"

namespace qm::image {

enum class EncodeError {
  Empty,   // no pixels, or fewer bytes than width × height × 3
  Failed,  // the encoder stopped
};

// The JPEG file of `picture` at `quality` (clamped to 1..100), with the
// encoder's standard tables and 4:2:0 chroma subsampling.
std::expected<std::vector<std::uint8_t>, EncodeError> encode_jpeg(const RgbImage& picture, int quality);

}  // namespace qm::image
