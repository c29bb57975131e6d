#pragma once
// Shrinking pictures for sending: the size that fits a box with the aspect
// ratio kept, and area averaging, where every output pixel is the mean of
// the source area it covers (partly covered source pixels weighted by the
// part they contribute), which keeps thin lines and fine texture from
// aliasing the way point or triangle sampling would when a picture shrinks
// by a large factor.
#include <cstdint>

#include "image/decode.hpp"

namespace qm::image {

// The size of `from` scaled to fit within `box` with its aspect ratio:
// each side × min(box.width / width, box.height / height), rounded to the
// nearest whole pixel, at least 1. A picture that already fits (both sides
// at most the box's) keeps its size.
Size fit_within(Size from, Size box);

// `picture` resampled to `to` by area averaging (rounded to the nearest
// value). Meant for shrinking; a side that grows repeats its source pixels.
// An empty picture or target gives an empty picture.
RgbImage scale_area(const RgbImage& picture, Size to);

}  // namespace qm::image
