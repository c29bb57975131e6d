#pragma once
// The screen capture facility's double: a scripted picture of the primary
// monitor (a solid colour or given pixels), a display that is unavailable,
// frames that fail, and the number of duplications and frames served. A
// duplication made at one picture size answers AccessLost once the size
// changed, as a display mode change does.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.hpp"

namespace qm::test {

class FakeCapture final : public platform::ScreenCapture {
 public:
  FakeCapture() { set_solid(64, 36, 0, 0, 0); }

  std::expected<std::unique_ptr<platform::ScreenDuplication>, std::string> duplicate_primary() override {
    ++opens;
    std::lock_guard l(m_);
    if (unavailable_) return std::unexpected(*unavailable_);
    return std::make_unique<Duplication>(*this, width_, height_);
  }

  // Every pixel (r, g, b) on a width × height monitor.
  void set_solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
      px[i] = b;
      px[i + 1] = g;
      px[i + 2] = r;
      px[i + 3] = 0;
    }
    set_pixels(width, height, std::move(px));
  }
  // Pixels in blue, green, red, unused order, rows width × 4 bytes.
  void set_pixels(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> bgrx) {
    std::lock_guard l(m_);
    width_ = width;
    height_ = height;
    pixels_ = std::move(bgrx);
  }
  // duplicate_primary fails with `why` (none: it works again).
  void set_unavailable(std::optional<std::string> why) {
    std::lock_guard l(m_);
    unavailable_ = std::move(why);
  }
  // Every frame fails (the display went away) until cleared.
  void set_failing(bool f) { failing_ = f; }

  std::atomic<int> opens{0};
  std::atomic<int> frames{0};

 private:
  class Duplication final : public platform::ScreenDuplication {
   public:
    Duplication(FakeCapture& owner, std::uint32_t w, std::uint32_t h) : owner_(owner), width_(w), height_(h) {}
    std::expected<platform::ScreenFrame, platform::FrameError> acquire_frame() override {
      if (owner_.failing_) return std::unexpected(platform::FrameError::Failed);
      std::lock_guard l(owner_.m_);
      if (owner_.width_ != width_ || owner_.height_ != height_) return std::unexpected(platform::FrameError::AccessLost);
      frame_ = owner_.pixels_;
      ++owner_.frames;
      return platform::ScreenFrame{frame_.data(), width_, height_, static_cast<std::size_t>(width_) * 4};
    }
    bool reduplicate() override {
      std::lock_guard l(owner_.m_);
      if (owner_.unavailable_) return false;
      width_ = owner_.width_;
      height_ = owner_.height_;
      return true;
    }

   private:
    FakeCapture& owner_;
    std::uint32_t width_, height_;
    std::vector<std::uint8_t> frame_;
  };

  std::mutex m_;
  std::uint32_t width_ = 0, height_ = 0;
  std::vector<std::uint8_t> pixels_;
  std::optional<std::string> unavailable_;
  std::atomic<bool> failing_{false};
};

}  // namespace qm::test
