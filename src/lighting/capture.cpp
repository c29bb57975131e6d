/*
 * Turns the primary screen's picture into one smoothed light colour on a background thread. Each
 * frame is reduced to a small set of samples, by repeated box halving or by a sparse grid, then
 * averaged with more weight on colourful samples and eased from the previous colour. The control
 * side starts and stops the thread, hands it settings through one guarded cell and reads the
 * latest colour from another. Stopping clears that colour, and the thread checks for a stop under
 * the same lock before it publishes.
 */
#include "lighting/capture.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qm::lighting::capture {

namespace {

using Clock = std::chrono::steady_clock;

std::uint8_t unit_to_byte(double v) {
  const double r = std::round(std::clamp(v, 0.0, 1.0) * 255.0);
  return static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
}

// Moves the fraction k of the way to the target: from 100 towards 200 with k at 0.35 gives 135.
// The subtraction is done in double, so a falling channel works like a rising one.
std::uint8_t toward(std::uint8_t prev, std::uint8_t target, double k) {
  const double r = std::round(prev + (static_cast<double>(target) - prev) * k);
  return static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
}

// The bytes blue, green, red, unused form a little-endian word with blue lowest, so 0x00112233
// reads as red 0x11, green 0x22 and blue 0x33.
Rgb from_bgrx(std::uint32_t p) {
  return Rgb{static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)};
}

// Copying the bytes avoids any alignment demand on the row pointer.
std::uint32_t load(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Pixels read in place from the frame or a level: four bytes each, in
// blue, green, red, unused order, viewed as one 32-bit word.
using Word [[gnu::may_alias]] = std::uint32_t;

// The mean of two pixels, each byte rounded up on a half (as the SSE2
// byte average computes it).
inline std::uint32_t avg2(std::uint32_t a, std::uint32_t b) { return (a | b) - (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// The mean of a 2 × 2 block: each column's two pixels first, then the two
// columns.
inline std::uint32_t mean4(std::uint32_t top_left, std::uint32_t top_right, std::uint32_t bottom_left,
                           std::uint32_t bottom_right) {
  return avg2(avg2(top_left, bottom_left), avg2(top_right, bottom_right));
}

// One box level: `dst` (dw × dh) from `src` (sw × sh, rows `stride` bytes
// apart); each pixel the mean of its 2 × 2 block, the block clipped to the
// source where a side is 1. Four output pixels at a time with SSE2.
void halve(const std::uint8_t* src, std::size_t stride, std::uint32_t sw, std::uint32_t sh, std::uint32_t* dst,
           std::uint32_t dw, std::uint32_t dh) {
  for (std::uint32_t y = 0; y < dh; ++y) {
    const auto* b0 = src + static_cast<std::size_t>(2 * y) * stride;
    // A source one row high has no second row, so the clamp pairs the row with itself. With an odd
    // height above 1 the last row goes unused.
    const auto* b1 = src + static_cast<std::size_t>(std::min(2 * y + 1, sh - 1)) * stride;
    const Word* r0 = reinterpret_cast<const Word*>(b0);
    const Word* r1 = reinterpret_cast<const Word*>(b1);
    std::uint32_t* out = dst + static_cast<std::size_t>(y) * dw;
    // A single column stands in for both halves of the block, since reading r0[1] would leave the
    // row.
    if (sw == 1) {
      out[0] = mean4(r0[0], r0[0], r1[0], r1[0]);
      continue;
    }
    std::uint32_t x = 0;
#if defined(__SSE2__)
    // Each step reads source columns 2x to 2x + 7. As dw is half of sw rounded down, x + 4 <= dw
    // keeps those reads inside the row; the scalar loop below finishes the remainder.
    for (; x + 4 <= dw; x += 4) {
      const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 2 * x));
      const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 2 * x + 4));
      const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 2 * x));
      const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 2 * x + 4));
      const __m128 v0 = _mm_castsi128_ps(_mm_avg_epu8(a0, c0));  // columns 0..3
      const __m128 v1 = _mm_castsi128_ps(_mm_avg_epu8(a1, c1));  // columns 4..7
      // Regroups the column means into columns 0, 2, 4, 6 and 1, 3, 5, 7, so one average pairs the
      // neighbours. Averaging vertically first, as mean4 does, keeps the rounding identical
      // between the vector and scalar paths.
      const __m128i even = _mm_castps_si128(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)));
      const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_avg_epu8(even, odd));
    }
#endif
    for (; x < dw; ++x) out[x] = mean4(r0[2 * x], r0[2 * x + 1], r1[2 * x], r1[2 * x + 1]);
  }
}

#if defined(__SSE2__)
// Four pixels of the next level from eight columns of two rows.
inline __m128i half4(const Word* r0, const Word* r1) {
  const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0));
  const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 4));
  const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1));
  const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 4));
  const __m128 v0 = _mm_castsi128_ps(_mm_avg_epu8(a0, c0));
  const __m128 v1 = _mm_castsi128_ps(_mm_avg_epu8(a1, c1));
  return _mm_avg_epu8(_mm_castps_si128(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0))),
                      _mm_castps_si128(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1))));
}
#endif

// Two box levels at once, the same pixels as two calls of `halve` without
// the level between them in memory: `dst` (sw / 4 × sh / 4) from `src`
// (sw × sh, both at least 4).
void quarter(const std::uint8_t* src, std::size_t stride, std::uint32_t sw, std::uint32_t sh, std::uint32_t* dst) {
  // Rounds down once per level, as two separate halvings would: a width of 1920 gives 480, and 7
  // gives 1.
  const std::uint32_t dw = (sw / 2) / 2, dh = (sh / 2) / 2;
  for (std::uint32_t y = 0; y < dh; ++y) {
    const Word* s[4];
    for (int i = 0; i < 4; ++i) s[i] = reinterpret_cast<const Word*>(src + static_cast<std::size_t>(4 * y + i) * stride);
    std::uint32_t* out = dst + static_cast<std::size_t>(y) * dw;
    std::uint32_t x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= dw; x += 4) {
      // Every output pixel covers four source columns, so a step of four outputs consumes sixteen,
      // split between lo and hi.
      const std::size_t c = 4 * static_cast<std::size_t>(x);
      const __m128 lo = _mm_castsi128_ps(_mm_avg_epu8(half4(s[0] + c, s[1] + c), half4(s[2] + c, s[3] + c)));
      const __m128 hi = _mm_castsi128_ps(_mm_avg_epu8(half4(s[0] + c + 8, s[1] + c + 8), half4(s[2] + c + 8, s[3] + c + 8)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                       _mm_avg_epu8(_mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))),
                                    _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)))));
    }
#endif
    for (; x < dw; ++x) {
      const std::size_t c = 4 * static_cast<std::size_t>(x);
      // One pixel of the skipped middle level, taken from rows row and row + 1. Building the four
      // of them first, then their mean, reproduces the rounding of two passes.
      auto l1 = [&](int row, std::size_t col) {
        return mean4(s[row][col], s[row][col + 1], s[row + 1][col], s[row + 1][col + 1]);
      };
      out[x] = mean4(l1(0, c), l1(0, c + 2), l1(2, c), l1(2, c + 2));
    }
  }
}

}  // namespace

Weights weights(Vividness v) {
  switch (v) {
    case Vividness::Subtle:
      return {0.0, 1.0, 1.0, 0.2};
    case Vividness::Balanced:
      return {2.0, 1.0, 1.4, 0.35};
    case Vividness::Vivid:
      return {4.0, 2.0, 2.0, 0.35};
  }
  // Reached only by a value outside the enumerators; it gets the Balanced numbers.
  return {2.0, 1.0, 1.4, 0.35};
}

// Averages the samples with a weight that grows with the spread between the largest and smallest
// channel, then pushes the mean away from grey. With w.a at 2, pure red weighs 2.2 and a grey
// sample 0.2, so a little strong colour outweighs a lot of grey.
Rgb target_color(std::span<const Rgb> samples, Vividness v) {
  const Weights w = weights(v);
  const bool squared = w.p == 2.0;
  const double a = w.a / 255.0;
  // Sums of weight × channel byte; a sample whose largest channel is below
  // 0.08 of full scale (20 or less of 255) is skipped.
  double sr = 0, sg = 0, sb = 0, sw = 0;
  for (const Rgb& s : samples) {
    const int hi = std::max(std::max(s.r, s.g), s.b);
    if (hi <= 20) continue;
    const int lo = std::min(std::min(s.r, s.g), s.b);
    double weight = (hi - lo) * a + 0.2;
    if (squared) weight *= weight;
    sr += weight * s.r;
    sg += weight * s.g;
    sb += weight * s.b;
    sw += weight;
  }
  // The constant 0.2 gives even grey samples some weight, so a zero sum means that no sample was
  // bright enough or that there were none. Returning here also avoids the division by zero below.
  if (sw == 0.0) return Rgb{};
  const double scale = 1.0 / (255.0 * sw);
  const double mr = sr * scale, mg = sg * scale, mb = sb * scale;
  const double grey = (mr + mg + mb) / 3.0;
  // Stretches a channel's distance from the grey level by w.s. A channel at 0.6 with grey at 0.4
  // and w.s at 1.4 becomes 0.68, or byte 173; results outside 0 to 1 are clamped.
  auto push = [&](double m) { return unit_to_byte((m - grey) * w.s + grey); };
  return Rgb{push(mr), push(mg), push(mb)};
}

Rgb smooth(std::optional<Rgb> previous, Rgb target, Vividness v) {
  // With no earlier colour the first target is taken whole instead of fading in.
  if (!previous) return target;
  const double k = weights(v).k;
  return Rgb{toward(previous->r, target.r, k), toward(previous->g, target.g, k), toward(previous->b, target.b, k)};
}

// Picks the pixel at the middle of cell c. For c below GRID_COLUMNS the result stays below width,
// and the 64-bit product cannot overflow on the way.
std::uint32_t grid_x(std::uint32_t c, std::uint32_t width) {
  return static_cast<std::uint32_t>((2ull * c + 1) * width / (2ull * GRID_COLUMNS));
}
std::uint32_t grid_y(std::uint32_t r, std::uint32_t height) {
  return static_cast<std::uint32_t>((2ull * r + 1) * height / (2ull * GRID_ROWS));
}

// Reads one pixel per grid cell straight from the frame, so it needs no scratch memory and can
// stand in when mip_sample runs out of it.
void grid_sample(const platform::ScreenFrame& frame, std::vector<Rgb>& out) {
  out.clear();
  out.reserve(GRID_COLUMNS * GRID_ROWS);
  for (std::uint32_t r = 0; r < GRID_ROWS; ++r) {
    const std::uint8_t* row = frame.pixels + static_cast<std::size_t>(grid_y(r, frame.height)) * frame.stride;
    for (std::uint32_t c = 0; c < GRID_COLUMNS; ++c)
      out.push_back(from_bgrx(load(row + static_cast<std::size_t>(grid_x(c, frame.width)) * 4)));
  }
}

// Halves until one more halving would bring the width to 63 or less. 1920 × 1080 stops at level 4
// with 120 × 67, and widths below 128 stay at level 0. Only the width decides, so a flat frame's
// height is held at 1 or more.
MipLevel mip_level(std::uint32_t width, std::uint32_t height) {
  unsigned level = 0;
  while (level < 31 && (width >> (level + 1)) > 63) ++level;
  return MipLevel{level, std::max(1u, width >> level), std::max(1u, height >> level)};
}

void mip_sample(const platform::ScreenFrame& frame, std::vector<Rgb>& out, std::vector<std::uint32_t>& scratch) {
  const MipLevel target = mip_level(frame.width, frame.height);
  out.clear();
  const std::uint8_t* src = frame.pixels;
  std::size_t stride = frame.stride;
  std::uint32_t w = frame.width, h = frame.height;
  if (target.level > 0) {
    // Two halves of the scratch, each as large as level 1: every pass writes
    // the half that does not hold its source.
    const std::size_t half = static_cast<std::size_t>(std::max(1u, w / 2)) * std::max(1u, h / 2);
    // The buffer only grows here, so frames of the same size reuse it without allocating.
    if (scratch.size() < 2 * half) scratch.resize(2 * half);
    bool into_second = false;
    for (unsigned l = 1; l <= target.level; ++l) {
      std::uint32_t* dst = scratch.data() + (into_second ? half : 0);
      into_second = !into_second;
      // Two levels are merged only when two remain and both sides are at least 4, as quarter
      // requires. 1920 × 1080 takes two merged passes, 480 × 270 and then 120 × 67.
      if (l + 1 <= target.level && w >= 4 && h >= 4) {
        ++l;  // levels l and l + 1 in one pass
        quarter(src, stride, w, h, dst);
        w = (w / 2) / 2;
        h = (h / 2) / 2;
      } else {
        const std::uint32_t dw = std::max(1u, w / 2), dh = std::max(1u, h / 2);
        halve(src, stride, w, h, dst, dw, dh);
        w = dw;
        h = dh;
      }
      // The level just written is the next source. Its rows are packed, so the frame's own stride
      // no longer applies.
      src = reinterpret_cast<const std::uint8_t*>(dst);
      stride = static_cast<std::size_t>(w) * 4;
    }
  }
  out.reserve(static_cast<std::size_t>(w) * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = src + static_cast<std::size_t>(y) * stride;
    for (std::uint32_t x = 0; x < w; ++x) out.push_back(from_bgrx(load(row + static_cast<std::size_t>(x) * 4)));
  }
}

// Called repeatedly: it starts the thread when needed, passes new settings to a running one, and
// returns the latest published colour, or nothing until a first frame has been handled. Stop is
// harmless when nothing runs.
std::optional<Rgb> Control::update(Vividness vividness, Mode mode) {
  if (mode == Mode::Stop) {
    if (stop_) {
      stop_->request_stop();
      stop_.reset();
      params_.reset();
      if (auto g = slot_->lock()) (*g)->color.reset();
    }
    return std::nullopt;
  }
  const Params wanted{vividness, mode == Mode::Grid};
  if (!stop_) {
    // Each start gets its own settings cell, so an earlier thread that is still winding down does
    // not share it.
    auto params = std::make_shared<Guarded<Params>>(wanted);
    std::stop_source stop;
    // The screen source is captured by reference and has to outlive the thread, while the two
    // guarded cells are kept alive by shared ownership.
    const bool started = owner_.start("lighting-capture", [&source = source_, params, slot = slot_,
                                                            stop](std::stop_token owner_stop) mutable {
      // Merges the two ways to stop, the owner's token and this control's source, into the single
      // token that run watches.
      std::stop_callback forward(owner_stop, [&stop] { stop.request_stop(); });
      run(stop.get_token(), source, params, slot);
    });
    // The members are set only after a successful start, so a failed one is tried again on the
    // next call.
    if (started) {
      stop_ = std::move(stop);
      params_ = std::move(params);
    }
  } else if (auto g = params_->lock()) {
    **g = wanted;
  }
  auto g = slot_->lock();
  if (!g) return std::nullopt;
  return (*g)->color;
}

void run(std::stop_token stop, platform::ScreenCapture& source, std::shared_ptr<Guarded<Control::Params>> params,
         std::shared_ptr<Guarded<Control::Slot>> slot) {
  enum class Stage { NeedsInit, Mip, GridOnly };
  Stage stage = Stage::NeedsInit;
  std::unique_ptr<platform::ScreenDuplication> dup;
  std::optional<Rgb> previous;
  std::vector<Rgb> samples;
  std::vector<std::uint32_t> scratch;
  // Drops the duplication and the scratch memory, waits, and makes the loop begin again from
  // initialisation. The previous colour survives, so smoothing continues from it after recovery.
  auto fail = [&] {
    dup.reset();
    scratch = {};
    stage = Stage::NeedsInit;
    runtime::sleep_for(RETRY_INTERVAL, stop);
  };
  while (!stop.stop_requested()) {
    const auto start = Clock::now();
    if (stage == Stage::NeedsInit) {
      auto d = source.duplicate_primary();
      if (!d) {
        fail();
        continue;
      }
      dup = std::move(*d);
      stage = Stage::Mip;
      continue;
    }
    Control::Params p;
    // Settings are read anew for each frame, so a change takes effect without restarting the
    // thread.
    if (auto g = params->lock()) p = **g;
    auto frame = dup->acquire_frame();
    if (frame) {
      bool sampled = false;
      if (!p.grid && stage == Stage::Mip) {
        try {
          mip_sample(*frame, samples, scratch);
          sampled = true;
        } catch (const std::bad_alloc&) {
          // When memory runs short the scratch is released and this frame uses the grid. Later
          // frames do too, until a failure leads to a fresh initialisation and back to Mip.
          scratch = {};
          stage = Stage::GridOnly;
        }
      }
      if (!sampled) grid_sample(*frame, samples);
      const Rgb color = smooth(previous, target_color(samples, p.vividness), p.vividness);
      previous = color;
      // The stop test must happen while the lock is held. Control::update requests the stop before
      // clearing the colour under this lock, so a late frame cannot put a colour back afterwards.
      if (auto g = slot->lock(); g && !stop.stop_requested()) (*g)->color = color;
    } else if (frame.error() == platform::FrameError::AccessLost) {
      // Lost access is first repaired on the existing duplication; only if that fails is
      // everything torn down, as for other errors.
      if (!dup->reduplicate()) {
        fail();
        continue;
      }
    } else {
      fail();
      continue;
    }
    // Work time counts towards the interval, so the pace does not drift by the cost of a frame. A
    // frame that took longer is followed at once by the next.
    const auto spent = Clock::now() - start;
    if (spent < FRAME_INTERVAL) runtime::sleep_for(FRAME_INTERVAL - spent, stop);
  }
}

}  // namespace qm::lighting::capture
