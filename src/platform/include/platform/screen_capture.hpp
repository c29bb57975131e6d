#pragma once
// Capture of the monitor at the desktop's origin (the primary monitor): the
// screen sync effect reduces its frames to one colour.
//
// Here the X display is read ($DISPLAY, or an X server a Wayland session
// offers through XWayland) with the MIT-SHM extension: each frame is copied
// by the server into memory shared with this process; RandR tells which
// monitor is at the origin and when the screen changes. A session without an
// X display cannot be captured: `duplicate_primary` then fails and the
// caller retries later.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace qm::platform {

// One captured frame: `height` rows of `width` pixels, four bytes each in
// blue, green, red, unused order, rows `stride` bytes apart.
struct ScreenFrame {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
};

enum class FrameError {
  // The monitor's size or place changed: make a new duplication of it.
  AccessLost,
  // The display went away or refused the copy: start again from the beginning.
  Failed,
};

// The duplication of one monitor. Used by one thread at a time.
class ScreenDuplication {
 public:
  virtual ~ScreenDuplication() = default;
  // The monitor's current picture; valid until the next call or the end of
  // the duplication.
  virtual std::expected<ScreenFrame, FrameError> acquire_frame() = 0;
  // After AccessLost: the same display's monitor at the origin again, at its
  // new size. False when that fails (the duplication is then unusable).
  virtual bool reduplicate() = 0;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // A duplication of the monitor at the origin, or why there is none (no
  // display, no shared memory, no monitor at the origin, an unsupported
  // pixel format). Safe on any thread; each call opens its own connection.
  virtual std::expected<std::unique_ptr<ScreenDuplication>, std::string> duplicate_primary() = 0;
};

// The X display's primary monitor through XCB with MIT-SHM and RandR.
// XCB reports errors per request, so a failing capture never reaches the
// process-wide error handlers that the window toolkit installs for Xlib.
class X11ScreenCapture final : public ScreenCapture {
 public:
  // `display`: the X display name; none: $DISPLAY.
  explicit X11ScreenCapture(std::optional<std::string> display = std::nullopt) : display_(std::move(display)) {}
  std::expected<std::unique_ptr<ScreenDuplication>, std::string> duplicate_primary() override;

 private:
  std::optional<std::string> display_;
};

}  // namespace qm::platform
