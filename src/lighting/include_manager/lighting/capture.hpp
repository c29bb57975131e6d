#pragma once
// Screen sync: a thread that follows the colour of the primary monitor. It
// samples each frame, either the frame boxed down to a level of about a
// hundred pixels across (the "gpu" mode: a chain of 2 × 2 box filters, as a
// graphics card builds its mip levels) or a grid of 64 × 36 points
// ("grid"), reduces the samples to one colour by the vividness and smooths
// it toward the previous one. The manager starts, adjusts and stops the
// thread through one call per turn (`Control::update`).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "core/guarded.hpp"
#include "core/tasks.hpp"
#include "lighting/backend.hpp"
#include "lighting/theme.hpp"
#include "platform/screen_capture.hpp"

namespace qm::lighting::capture {

// One turn of the capture thread at most every 33 ms; a failed start is
// tried again after 1 s.
inline constexpr std::chrono::milliseconds FRAME_INTERVAL{33};
inline constexpr std::chrono::milliseconds RETRY_INTERVAL{1000};

// The grid: 64 columns by 36 rows.
inline constexpr std::uint32_t GRID_COLUMNS = 64;
inline constexpr std::uint32_t GRID_ROWS = 36;

enum class Mode { Gpu, Grid, Stop };

// The weighting of one vividness: weight ((hi - lo) × a + 0.2) ^ p,
// saturation s around the grey, smoothing k toward the new colour.
struct Weights {
  double a, p, s, k;
};
Weights weights(Vividness v);

// Steps 1 to 5 of a reduction: the samples' weighted colour pushed away
// from its grey; black when every sample is too dark (largest channel below
// 0.08 of full scale).
Rgb target_color(std::span<const Rgb> samples, Vividness v);
// Step 6: `target` reached from `previous` by the vividness' fraction k (the
// target itself without a previous colour).
Rgb smooth(std::optional<Rgb> previous, Rgb target, Vividness v);

// The sample point of grid column `c` (0..63) and row `r` (0..35).
std::uint32_t grid_x(std::uint32_t c, std::uint32_t width);
std::uint32_t grid_y(std::uint32_t r, std::uint32_t height);
// The 2304 grid samples of a frame, row by row.
void grid_sample(const platform::ScreenFrame& frame, std::vector<Rgb>& out);

// The mip level sampled for a frame: the first level L whose width
// (frame width >> (L + 1)) is at most 63, and that level's size (each at
// least 1). 1920 × 1080 gives level 4, 120 × 67.
struct MipLevel {
  unsigned level = 0;
  std::uint32_t width = 0, height = 0;
  bool operator==(const MipLevel&) const = default;
};
MipLevel mip_level(std::uint32_t width, std::uint32_t height);

// The frame boxed down to its mip level: each level halves the previous
// one (sizes rounded down, at least 1), each pixel the rounded mean of a
// 2 × 2 block. `scratch` keeps the intermediate levels between calls.
void mip_sample(const platform::ScreenFrame& frame, std::vector<Rgb>& out, std::vector<std::uint32_t>& scratch);

// The capture thread's control. `update` is called from one thread (the
// manager's); the thread itself runs under the owner given.
class Control {
 public:
  // `source`: the screen capture facility; `owner`: where the thread runs.
  Control(platform::ScreenCapture& source, runtime::Tasks& owner) : source_(source), owner_(owner) {}
  ~Control() { (void)update(Vividness::Balanced, Mode::Stop); }
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // With gpu or grid: starts a thread when none runs, else hands it the
  // vividness and mode. With stop: stops a running thread and forgets its
  // colour. The latest captured colour (none after stop or before the
  // first frame).
  std::optional<Rgb> update(Vividness vividness, Mode mode);

  struct Params {
    Vividness vividness = Vividness::Balanced;
    bool grid = false;
  };
  struct Slot {
    std::optional<Rgb> color;
  };

 private:
  platform::ScreenCapture& source_;
  runtime::Tasks& owner_;
  // The running thread's stop source and settings; none while none runs.
  std::optional<std::stop_source> stop_;
  std::shared_ptr<Guarded<Params>> params_;
  std::shared_ptr<Guarded<Slot>> slot_ = std::make_shared<Guarded<Slot>>();
};

// The thread's body (exposed for tests): runs until `stop` is requested.
void run(std::stop_token stop, platform::ScreenCapture& source, std::shared_ptr<Guarded<Control::Params>> params,
         std::shared_ptr<Guarded<Control::Slot>> slot);

}  // namespace qm::lighting::capture
