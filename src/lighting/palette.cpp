#include "lighting/palette.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qm::lighting::palette {

namespace {

constexpr std::size_t WORK_PIXELS = WORK_SIDE * WORK_SIDE;  // 4096
constexpr float LEAST_VALUE = 0.15f;
constexpr float LEAST_SATURATION = 0.25f;
constexpr std::size_t MOST_CENTRES = 5;
constexpr int ITERATIONS = 12;
constexpr float LEAST_SHARE = 0.01f;
constexpr float LEAST_DISTANCE = 70.0f;
constexpr std::size_t MOST_COLOURS = 3;

using Point = std::array<float, 3>;

// Which inputs one output pixel of an axis reads, and their normalised weights.
struct Taps {
  std::size_t first = 0;
  std::vector<float> weights;
};

// The triangle filter from `n` inputs to WORK_SIDE outputs: output o centres
// on (o + 0.5) × n / 64 and reads the inputs within one filter width (the
// width grows with the ratio when shrinking).
std::vector<Taps> triangle_taps(std::uint32_t n) {
  const float ratio = static_cast<float>(n) / static_cast<float>(WORK_SIDE);
  const float scale = std::max(ratio, 1.0f);
  std::vector<Taps> out(WORK_SIDE);
  for (std::uint32_t o = 0; o < WORK_SIDE; ++o) {
    const float c = (static_cast<float>(o) + 0.5f) * ratio;
    const auto last = static_cast<std::int64_t>(n) - 1;
    const std::int64_t first = std::clamp(static_cast<std::int64_t>(std::floor(c - scale)), std::int64_t{0}, last);
    const std::int64_t end =
        std::clamp(static_cast<std::int64_t>(std::ceil(c + scale)), first + 1, static_cast<std::int64_t>(n));
    const float centre = c - 0.5f;
    Taps& t = out[o];
    t.first = static_cast<std::size_t>(first);
    float sum = 0.0f;
    for (std::int64_t i = first; i < end; ++i) {
      const float x = (static_cast<float>(i) - centre) / scale;
      const float ax = std::fabs(x);
      const float w = ax < 1.0f ? 1.0f - ax : 0.0f;
      t.weights.push_back(w);
      sum += w;
    }
    for (float& w : t.weights) w /= sum;
  }
  return out;
}

// One input row into one or two output rows: the inner loops of the
// resample, also built for AVX2 where the processor has it (the same
// multiplications and additions in the same order, so the same sums).
[[gnu::target_clones("avx2", "default")]] void add_into_two(const std::uint8_t* __restrict src, std::size_t n,
                                                            float* __restrict a, float wa, float* __restrict b,
                                                            float wb) {
  for (std::size_t x = 0; x < n; ++x) {
    const float v = static_cast<float>(src[x]);
    a[x] += v * wa;
    b[x] += v * wb;
  }
}

[[gnu::target_clones("avx2", "default")]] void add_into(const std::uint8_t* __restrict src, std::size_t n,
                                                        float* __restrict acc, float wt) {
  for (std::size_t x = 0; x < n; ++x) acc[x] += static_cast<float>(src[x]) * wt;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0f, 255.0f))); }

float distance(const Point& a, const Point& b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

// Largest and smallest channel.
std::pair<float, float> max_min(const Point& p) {
  return {std::max(std::max(p[0], p[1]), p[2]), std::min(std::min(p[0], p[1]), p[2])};
}

bool is_sample(const Point& p) {
  const auto [mx, mn] = max_min(p);
  return mx / 255.0f >= LEAST_VALUE && mx > 0.0f && (mx - mn) / mx >= LEAST_SATURATION;
}

}  // namespace

// The largest channel becomes 255, the smallest the floor 255 × (1 − s′)
// with s′ = 1 − (1 − s)³.
theme::Rgb vivid_color(float r, float g, float b) {
  const Point c{r, g, b};
  const auto [mx, mn] = max_min(c);
  float floor_level = 255.0f;
  if (mx > 0.0f) {
    const float s = (mx - mn) / mx;
    const float rest = 1.0f - s;
    const float boosted = 1.0f - rest * rest * rest;
    floor_level = 255.0f * (1.0f - boosted);
  }
  const float range = std::max(std::max(mx, 1.0f) - mn, 1.0f);
  auto channel = [&](float x) { return to_byte((x - mn) / range * (255.0f - floor_level) + floor_level); };
  return {channel(c[0]), channel(c[1]), channel(c[2])};
}

namespace {

float byte_distance(const theme::Rgb& a, const theme::Rgb& b) {
  return distance({static_cast<float>(a.r), static_cast<float>(a.g), static_cast<float>(a.b)},
                  {static_cast<float>(b.r), static_cast<float>(b.g), static_cast<float>(b.b)});
}

}  // namespace

bool is_vivid_pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return is_sample({static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)});
}

namespace {

// The 64 × 64 working image of a picture given row by row, so that a decode
// can hand each row over while it is still in the cache and no whole picture
// is ever held. Along the columns first: the h rows to 64, keeping the width
// (red, green, blue; the filter's constant fourth channel changes nothing and
// is left out). Each input row is read once and added into the output rows
// it feeds, in ascending order of the inputs, so every output row's sum is
// the one of reading its taps in order. Then along the rows, w columns to
// 64, clamped, rounded and stored.
class Resampler final : public image::RowSink {
 public:
  void begin(image::Size size) override {
    width_ = size.width;
    height_ = size.height;
    stride_ = std::size_t{width_} * 3;
    mid_.assign(WORK_SIDE * stride_, 0.0f);
    // Which output rows each input row feeds, with its weights there, found
    // by counting: `first_[y]` .. `first_[y + 1]` index `feeds_`.
    const auto rows = triangle_taps(height_);
    first_.assign(std::size_t{height_} + 1, 0);
    for (const Taps& t : rows)
      for (std::size_t k = 0; k < t.weights.size(); ++k) ++first_[t.first + k + 1];
    for (std::size_t y = 0; y < height_; ++y) first_[y + 1] += first_[y];
    feeds_.resize(first_[height_]);
    std::vector<std::uint32_t> next(first_.begin(), first_.end() - 1);
    for (std::uint32_t o = 0; o < WORK_SIDE; ++o)
      for (std::size_t k = 0; k < rows[o].weights.size(); ++k)
        feeds_[next[rows[o].first + k]++] = {o, rows[o].weights[k]};
  }

  std::uint8_t* row_buffer(std::uint32_t) override {
    row_.resize(stride_);
    return row_.data();
  }
  void row_done(std::uint32_t y) override { add_row(y, row_.data()); }

  void add_row(std::uint32_t y, const std::uint8_t* __restrict src) {
    const Feed* f = feeds_.data() + first_[y];
    const Feed* end = feeds_.data() + first_[y + 1];
    const std::size_t n = stride_;
    if (end - f == 2) {
      // The common case when shrinking: one pass over the row for both.
      add_into_two(src, n, mid_.data() + f[0].output * n, f[0].weight, mid_.data() + f[1].output * n, f[1].weight);
      return;
    }
    for (; f != end; ++f) add_into(src, n, mid_.data() + f->output * n, f->weight);
  }

  image::RgbImage finish() const {
    image::RgbImage work;
    work.width = WORK_SIDE;
    work.height = WORK_SIDE;
    const auto cols = triangle_taps(width_);
    work.pixels.resize(WORK_PIXELS * 3);
    for (std::uint32_t y = 0; y < WORK_SIDE; ++y) {
      const float* row = mid_.data() + y * stride_;
      std::uint8_t* out = work.pixels.data() + y * WORK_SIDE * 3;
      for (std::uint32_t o = 0; o < WORK_SIDE; ++o) {
        const Taps& t = cols[o];
        float r = 0.0f, g = 0.0f, b = 0.0f;
        for (std::size_t k = 0; k < t.weights.size(); ++k) {
          const float wt = t.weights[k];
          const float* p = row + (t.first + k) * 3;
          r += p[0] * wt;
          g += p[1] * wt;
          b += p[2] * wt;
        }
        out[o * 3] = to_byte(r);
        out[o * 3 + 1] = to_byte(g);
        out[o * 3 + 2] = to_byte(b);
      }
    }
    return work;
  }

 private:
  struct Feed {
    std::uint32_t output;
    float weight;
  };
  std::uint32_t width_ = 0, height_ = 0;
  std::size_t stride_ = 0;
  std::vector<float> mid_;
  std::vector<std::uint32_t> first_;
  std::vector<Feed> feeds_;
  std::vector<std::uint8_t> row_;
};

}  // namespace

image::RgbImage working_image(const image::RgbImage& picture) {
  const std::size_t w = picture.width, h = picture.height;
  if (w == 0 || h == 0 || picture.pixels.size() < w * h * 3) {
    image::RgbImage work;
    work.width = WORK_SIDE;
    work.height = WORK_SIDE;
    work.pixels.assign(WORK_PIXELS * 3, 0);
    return work;
  }
  if (w == WORK_SIDE && h == WORK_SIDE) {
    image::RgbImage work = picture;
    work.pixels.resize(WORK_PIXELS * 3);
    return work;
  }
  Resampler resampler;
  resampler.begin({picture.width, picture.height});
  for (std::uint32_t y = 0; y < picture.height; ++y) resampler.add_row(y, picture.pixels.data() + y * w * 3);
  return resampler.finish();
}

Palette cluster(const image::RgbImage& work) {
  // The samples, in scan order.
  std::vector<Point> samples;
  samples.reserve(WORK_PIXELS);
  const std::size_t n = std::min<std::size_t>(work.pixels.size() / 3, WORK_PIXELS);
  for (std::size_t i = 0; i < n; ++i) {
    const Point p{static_cast<float>(work.pixels[i * 3]), static_cast<float>(work.pixels[i * 3 + 1]),
                  static_cast<float>(work.pixels[i * 3 + 2])};
    if (is_sample(p)) samples.push_back(p);
  }
  if (samples.empty()) return {};
  const std::size_t k = std::min(samples.size(), MOST_CENTRES);

  // Seeds: the most vivid sample (value × saturation), then each time the
  // sample farthest from its nearest seed; the last one wins a tie.
  std::vector<Point> centres;
  centres.reserve(k);
  {
    std::size_t best = 0;
    float best_score = -1.0f;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto [mx, mn] = max_min(samples[i]);
      const float score = (mx / 255.0f) * ((mx - mn) / mx);
      if (score >= best_score) {
        best_score = score;
        best = i;
      }
    }
    centres.push_back(samples[best]);
  }
  std::vector<float> nearest(samples.size(), std::numeric_limits<float>::max());
  while (centres.size() < k) {
    std::size_t best = 0;
    float best_distance = -1.0f;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      nearest[i] = std::min(nearest[i], distance(samples[i], centres.back()));
      if (nearest[i] >= best_distance) {
        best_distance = nearest[i];
        best = i;
      }
    }
    centres.push_back(samples[best]);
  }

  // Lloyd's iteration, always twelve rounds.
  std::vector<std::uint64_t> counts(k, 0);
  std::vector<Point> sums(k);
  for (int round = 0; round < ITERATIONS; ++round) {
    std::fill(counts.begin(), counts.end(), 0);
    std::fill(sums.begin(), sums.end(), Point{0.0f, 0.0f, 0.0f});
    for (const Point& s : samples) {
      std::size_t at = 0;
      float closest = distance(s, centres[0]);
      for (std::size_t c = 1; c < k; ++c) {
        const float d = distance(s, centres[c]);
        if (d < closest) {
          closest = d;
          at = c;
        }
      }
      ++counts[at];
      sums[at][0] += s[0];
      sums[at][1] += s[1];
      sums[at][2] += s[2];
    }
    for (std::size_t c = 0; c < k; ++c) {
      if (counts[c] == 0) continue;
      const float count = static_cast<float>(counts[c]);
      centres[c] = {sums[c][0] / count, sums[c][1] / count, sums[c][2] / count};
    }
  }

  // Clusters of at least 1 % of the working image, by size (stable).
  struct Entry {
    std::uint64_t count;
    theme::Rgb color;
  };
  std::vector<Entry> kept;
  for (std::size_t c = 0; c < k; ++c)
    if (static_cast<float>(counts[c]) / static_cast<float>(WORK_PIXELS) >= LEAST_SHARE)
      kept.push_back({counts[c], vivid_color(centres[c][0], centres[c][1], centres[c][2])});
  std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.count > b.count; });

  Palette out;
  for (const Entry& e : kept) {
    if (out.size() >= MOST_COLOURS) break;
    bool apart = true;
    for (const auto& taken : out)
      if (byte_distance(e.color, taken) < LEAST_DISTANCE) apart = false;
    if (apart) out.push_back(e.color);
  }
  return out;
}

Palette extract_palette(const image::RgbImage& picture) { return cluster(working_image(picture)); }

std::optional<image::RgbImage> working_image_of_bytes(std::span<const std::uint8_t> bytes) {
  // Each decoded row goes into the working image at once: no whole picture.
  Resampler resampler;
  if (!image::decode_rgb_rows(bytes, resampler)) return std::nullopt;
  return resampler.finish();
}

std::optional<Palette> palette_from_image_bytes(std::vector<std::uint8_t> bytes) {
  auto work = working_image_of_bytes(bytes);
  std::vector<std::uint8_t>().swap(bytes);
  if (!work) return std::nullopt;
  return cluster(*work);
}

std::vector<std::string> format_colors(std::span<const theme::Rgb> colors) {
  std::vector<std::string> out;
  out.reserve(colors.size());
  for (const auto& c : colors) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
    out.emplace_back(buf, 7);
  }
  return out;
}

}  // namespace qm::lighting::palette
