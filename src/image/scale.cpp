/*
 * Shrinks pictures by area averaging in two passes, first across and then down. `axis` works out,
 * for one direction, which source pixels each output pixel covers and with what weights.
 * `scale_area` builds one such table per direction, applies the horizontal one to every source row
 * and blends the resulting float rows with the vertical one. `fit_within` only computes a target
 * size and touches no pixels.
 */
#include "image/scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace qm::image {

namespace {

// The source pixels one output pixel covers along one axis, with the share
// each contributes (the shares of one output pixel add up to 1).
struct Span {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::size_t weights = 0;  // index of the first share in `Axis::weights`
};

struct Axis {
  std::vector<Span> spans;
  std::vector<float> weights;
};

Axis axis(std::uint32_t from, std::uint32_t to) {
  Axis a;
  a.spans.resize(to);
  const double scale = static_cast<double>(from) / to;
  for (std::uint32_t i = 0; i < to; ++i) {
    const double lo = i * scale, hi = std::min<double>((i + 1) * scale, from);
    auto first = static_cast<std::uint32_t>(std::floor(lo));
    auto end = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::ceil(hi)), from);
    // Keeps at least one source pixel in the span should floating-point rounding collapse it.
    if (end <= first) end = first + 1;
    Span& s = a.spans[i];
    s.first = first;
    s.count = end - first;
    s.weights = a.weights.size();
    for (std::uint32_t j = first; j < end; ++j) {
      const double covered = std::min<double>(j + 1, hi) - std::max<double>(j, lo);
      a.weights.push_back(static_cast<float>(std::max(covered, 0.0) / (hi - lo)));
    }
  }
  return a;
}

// A very flat picture would otherwise lose a side: 2 × 0.1 rounds to 0 and becomes 1.
std::uint32_t scaled_side(std::uint32_t side, double factor) {
  const double v = std::round(side * factor);
  return v < 1 ? 1u : static_cast<std::uint32_t>(v);
}

}  // namespace

Size fit_within(Size from, Size box) {
  if (from.width == 0 || from.height == 0 || box.width == 0 || box.height == 0) return {};
  if (from.width <= box.width && from.height <= box.height) return from;
  // The smaller ratio is the one that satisfies both sides. For 1920×1080 in a 600×600 box it is
  // 0.3125, giving 600 × 337.5, rounded to 600×338.
  const double factor = std::min(static_cast<double>(box.width) / from.width,
                                 static_cast<double>(box.height) / from.height);
  return {scaled_side(from.width, factor), scaled_side(from.height, factor)};
}

RgbImage scale_area(const RgbImage& picture, Size to) {
  RgbImage out;
  const std::size_t sw = picture.width, sh = picture.height;
  // Runs before `axis`, which divides by the target side, and guarantees that every source row
  // read below exists.
  if (sw == 0 || sh == 0 || to.width == 0 || to.height == 0 || picture.pixels.size() < sw * sh * 3) return out;
  const Axis ax = axis(picture.width, to.width), ay = axis(picture.height, to.height);
  const std::size_t dw = to.width, dh = to.height;

  // Across: every source row to the output width.
  std::vector<float> rows(dw * 3 * sh);
  // The sums stay unrounded floats, so rounding happens once, after the second pass.
  for (std::size_t y = 0; y < sh; ++y) {
    const std::uint8_t* src = picture.pixels.data() + y * sw * 3;
    float* dst = rows.data() + y * dw * 3;
    for (std::size_t x = 0; x < dw; ++x) {
      const Span& s = ax.spans[x];
      const float* w = ax.weights.data() + s.weights;
      float r = 0, g = 0, b = 0;
      const std::uint8_t* p = src + std::size_t{s.first} * 3;
      for (std::uint32_t k = 0; k < s.count; ++k, p += 3) {
        r += w[k] * p[0];
        g += w[k] * p[1];
        b += w[k] * p[2];
      }
      dst[x * 3] = r;
      dst[x * 3 + 1] = g;
      dst[x * 3 + 2] = b;
    }
  }

  // Down: the output rows from the spans of those rows.
  out.width = to.width;
  out.height = to.height;
  out.pixels.resize(dw * dh * 3);
  std::vector<float> acc(dw * 3);
  for (std::size_t y = 0; y < dh; ++y) {
    const Span& s = ay.spans[y];
    const float* w = ay.weights.data() + s.weights;
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (std::uint32_t k = 0; k < s.count; ++k) {
      const float* row = rows.data() + (std::size_t{s.first} + k) * dw * 3;
      const float wk = w[k];
      for (std::size_t i = 0; i < dw * 3; ++i) acc[i] += wk * row[i];
    }
    std::uint8_t* dst = out.pixels.data() + y * dw * 3;
    // Adding 0.5 before the truncating cast rounds to nearest: 127.6 becomes 128.1, then 128. Full
    // white reaches 255.5, which the clamp brings back to 255.
    for (std::size_t i = 0; i < dw * 3; ++i)
      dst[i] = static_cast<std::uint8_t>(std::clamp(acc[i] + 0.5f, 0.0f, 255.0f));
  }
  return out;
}

}  // namespace qm::image
