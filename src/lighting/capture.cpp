#include "lighting/capture.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace qm::lighting::capture {

namespace {

using Clock = std::chrono::steady_clock;

std::uint8_t unit_to_byte(double v) {
  const double r = std::round(std::clamp(v, 0.0, 1.0) * 255.0);
  return static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
}

std::uint8_t toward(std::uint8_t prev, std::uint8_t target, double k) {
  const double r = std::round(prev + (static_cast<double>(target) - prev) * k);
  return static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
}

Rgb from_bgrx(std::uint32_t p) {
  return Rgb{static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)};
}

std::uint32_t load(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// One box level: `dst` (dw × dh) from `src` (sw × sh, rows `stride` bytes
// apart); each pixel the rounded mean of its 2 × 2 block, the block clipped
// to the source where a side is 1. Channels are summed in 16-bit lanes two
// at a time (blue and red, green and the unused byte).
void halve(const std::uint8_t* src, std::size_t stride, std::uint32_t sw, std::uint32_t sh, std::uint32_t* dst,
           std::uint32_t dw, std::uint32_t dh) {
  constexpr std::uint32_t M = 0x00FF00FFu;
  constexpr std::uint32_t HALF = 0x00020002u;
  const bool narrow = sw == 1;
  for (std::uint32_t y = 0; y < dh; ++y) {
    const std::uint8_t* r0 = src + static_cast<std::size_t>(2 * y) * stride;
    const std::uint8_t* r1 = src + static_cast<std::size_t>(std::min(2 * y + 1, sh - 1)) * stride;
    std::uint32_t* out = dst + static_cast<std::size_t>(y) * dw;
    for (std::uint32_t x = 0; x < dw; ++x) {
      const std::size_t a = static_cast<std::size_t>(2 * x) * 4;
      const std::size_t b = narrow ? a : a + 4;
      const std::uint32_t p0 = load(r0 + a), p1 = load(r0 + b), p2 = load(r1 + a), p3 = load(r1 + b);
      const std::uint32_t lo = (p0 & M) + (p1 & M) + (p2 & M) + (p3 & M) + HALF;
      const std::uint32_t hi = ((p0 >> 8) & M) + ((p1 >> 8) & M) + ((p2 >> 8) & M) + ((p3 >> 8) & M) + HALF;
      out[x] = ((lo >> 2) & M) | (((hi >> 2) & M) << 8);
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
  return {2.0, 1.0, 1.4, 0.35};
}

Rgb target_color(std::span<const Rgb> samples, Vividness v) {
  const Weights w = weights(v);
  double sr = 0, sg = 0, sb = 0, sw = 0;
  for (const Rgb& s : samples) {
    const double r = s.r / 255.0, g = s.g / 255.0, b = s.b / 255.0;
    const double hi = std::max({r, g, b});
    if (hi < 0.08) continue;
    const double lo = std::min({r, g, b});
    const double base = (hi - lo) * w.a + 0.2;
    const double weight = w.p == 1.0 ? base : std::pow(base, w.p);
    sr += weight * r;
    sg += weight * g;
    sb += weight * b;
    sw += weight;
  }
  if (sw == 0.0) return Rgb{};
  const double mr = sr / sw, mg = sg / sw, mb = sb / sw;
  const double grey = (mr + mg + mb) / 3.0;
  auto push = [&](double m) { return unit_to_byte((m - grey) * w.s + grey); };
  return Rgb{push(mr), push(mg), push(mb)};
}

Rgb smooth(std::optional<Rgb> previous, Rgb target, Vividness v) {
  if (!previous) return target;
  const double k = weights(v).k;
  return Rgb{toward(previous->r, target.r, k), toward(previous->g, target.g, k), toward(previous->b, target.b, k)};
}

std::uint32_t grid_x(std::uint32_t c, std::uint32_t width) {
  return static_cast<std::uint32_t>((2ull * c + 1) * width / (2ull * GRID_COLUMNS));
}
std::uint32_t grid_y(std::uint32_t r, std::uint32_t height) {
  return static_cast<std::uint32_t>((2ull * r + 1) * height / (2ull * GRID_ROWS));
}

void grid_sample(const platform::ScreenFrame& frame, std::vector<Rgb>& out) {
  out.clear();
  out.reserve(GRID_COLUMNS * GRID_ROWS);
  for (std::uint32_t r = 0; r < GRID_ROWS; ++r) {
    const std::uint8_t* row = frame.pixels + static_cast<std::size_t>(grid_y(r, frame.height)) * frame.stride;
    for (std::uint32_t c = 0; c < GRID_COLUMNS; ++c)
      out.push_back(from_bgrx(load(row + static_cast<std::size_t>(grid_x(c, frame.width)) * 4)));
  }
}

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
    // Level 1 at the front of the scratch, level 2 behind it, each further
    // level in the half the level before it did not use.
    const std::size_t first = static_cast<std::size_t>(std::max(1u, w / 2)) * std::max(1u, h / 2);
    const std::size_t second = static_cast<std::size_t>(std::max(1u, w / 4)) * std::max(1u, h / 4);
    if (scratch.size() < first + second) scratch.resize(first + second);
    for (unsigned l = 1; l <= target.level; ++l) {
      const std::uint32_t dw = std::max(1u, w / 2), dh = std::max(1u, h / 2);
      std::uint32_t* dst = scratch.data() + ((l % 2) ? 0 : first);
      halve(src, stride, w, h, dst, dw, dh);
      src = reinterpret_cast<const std::uint8_t*>(dst);
      stride = static_cast<std::size_t>(dw) * 4;
      w = dw;
      h = dh;
    }
  }
  out.reserve(static_cast<std::size_t>(w) * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = src + static_cast<std::size_t>(y) * stride;
    for (std::uint32_t x = 0; x < w; ++x) out.push_back(from_bgrx(load(row + static_cast<std::size_t>(x) * 4)));
  }
}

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
    auto params = std::make_shared<Guarded<Params>>(wanted);
    std::stop_source stop;
    const bool started = owner_.start("lighting-capture", [&source = source_, params, slot = slot_,
                                                            stop](std::stop_token owner_stop) mutable {
      std::stop_callback forward(owner_stop, [&stop] { stop.request_stop(); });
      run(stop.get_token(), source, params, slot);
    });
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
    if (auto g = params->lock()) p = **g;
    auto frame = dup->acquire_frame();
    if (frame) {
      bool sampled = false;
      if (!p.grid && stage == Stage::Mip) {
        try {
          mip_sample(*frame, samples, scratch);
          sampled = true;
        } catch (const std::bad_alloc&) {
          scratch = {};
          stage = Stage::GridOnly;
        }
      }
      if (!sampled) grid_sample(*frame, samples);
      const Rgb color = smooth(previous, target_color(samples, p.vividness), p.vividness);
      previous = color;
      if (auto g = slot->lock(); g && !stop.stop_requested()) (*g)->color = color;
    } else if (frame.error() == platform::FrameError::AccessLost) {
      if (!dup->reduplicate()) {
        fail();
        continue;
      }
    } else {
      fail();
      continue;
    }
    const auto spent = Clock::now() - start;
    if (spent < FRAME_INTERVAL) runtime::sleep_for(FRAME_INTERVAL - spent, stop);
  }
}

}  // namespace qm::lighting::capture
