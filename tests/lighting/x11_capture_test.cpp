// The X11 screen capture under a real X server: frames of the Xvfb screen,
// the capture thread converging on a solid root window, a screen resize on a
// nested Xephyr (Xvfb cannot change its size), and a display that is not
// there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "lighting/capture.hpp"
#include "platform/screen_capture.hpp"
#include "platform/spawn.hpp"
#include "support/eventually.hpp"

using namespace qm;
using namespace std::chrono_literals;

namespace {

// Paints the root window of `display` in one colour (its background, cleared).
bool paint_root(const char* display, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  xcb_connection_t* c = xcb_connect(display, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const std::uint32_t pixel = static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | b;
  xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXEL, &pixel);
  xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return true;
}

bool near(std::optional<lighting::Rgb> a, lighting::Rgb b) {
  return a && std::abs(a->r - b.r) <= 2 && std::abs(a->g - b.g) <= 2 && std::abs(a->b - b.b) <= 2;
}

// A nested X server of its own on a free display number, ended with the test.
struct Xephyr {
  pid_t pid = -1;
  std::string name;
  Xephyr(int width, int height) {
    for (int n = 70; n < 120 && pid < 0; ++n) {
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      name = ":" + std::to_string(n);
      auto started = platform::spawn_detached(
          "Xephyr", {name, "-screen", std::to_string(width) + "x" + std::to_string(height) + "x24", "-resizeable", "-noreset",
                     "-ac", "-nolisten", "tcp"},
          platform::SpawnOptions{{}, true});
      if (started) pid = *started;
    }
  }
  ~Xephyr() {
    if (pid > 0) kill(pid, SIGTERM);
  }
  bool ready() {
    return test::eventually([&] {
      xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
      const bool ok = !xcb_connection_has_error(c);
      xcb_disconnect(c);
      return ok;
    });
  }
};

}  // namespace

class X11Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  }
};

TEST_F(X11Capture, FramesOfTheScreenAndTheThreadConvergesOnASolidRoot) {
  ASSERT_TRUE(paint_root(nullptr, 30, 140, 220));
  platform::X11ScreenCapture capture;
  auto dup = capture.duplicate_primary();
  ASSERT_TRUE(dup) << dup.error();
  auto frame = (*dup)->acquire_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 1920u);
  EXPECT_EQ(frame->height, 1080u);
  const std::uint8_t* px = frame->pixels + 500 * frame->stride + 700 * 4;
  EXPECT_EQ(px[0], 220);  // blue, green, red
  EXPECT_EQ(px[1], 140);
  EXPECT_EQ(px[2], 30);

  runtime::Tasks owner;
  lighting::capture::Control control(capture, owner);
  ASSERT_TRUE(test::eventually(
      [&] { return near(control.update(lighting::Vividness::Subtle, lighting::capture::Mode::Gpu), {30, 140, 220}); }));
  // The screen changes: capture follows it (within the smoothing's last step).
  ASSERT_TRUE(paint_root(nullptr, 250, 200, 10));
  ASSERT_TRUE(test::eventually(
      [&] { return near(control.update(lighting::Vividness::Subtle, lighting::capture::Mode::Grid), {250, 200, 10}); }));
  (void)control.update(lighting::Vividness::Subtle, lighting::capture::Mode::Stop);
  EXPECT_TRUE(owner.stop_all_until(std::chrono::steady_clock::now() + 2s));
}

TEST_F(X11Capture, AResizedScreenIsCapturedAtItsNewSize) {
  Xephyr xephyr(800, 600);
  ASSERT_GT(xephyr.pid, 0) << "Xephyr did not start";
  ASSERT_TRUE(xephyr.ready());
  ASSERT_TRUE(paint_root(xephyr.name.c_str(), 200, 0, 100));
  platform::X11ScreenCapture capture(xephyr.name);
  auto dup = capture.duplicate_primary();
  ASSERT_TRUE(dup) << dup.error();
  auto frame = (*dup)->acquire_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 800u);

  auto resized = platform::spawn_detached("xrandr", {"-display", xephyr.name, "-s", "640x480"},
                                          platform::SpawnOptions{{}, true});
  ASSERT_TRUE(resized);
  // The next frames tell that the screen changed; a new duplication has the new size.
  bool lost = false;
  ASSERT_TRUE(test::eventually([&] {
    auto f = (*dup)->acquire_frame();
    if (!f && f.error() == platform::FrameError::AccessLost) lost = true;
    return lost;
  }));
  ASSERT_TRUE((*dup)->reduplicate());
  frame = (*dup)->acquire_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 640u);
  EXPECT_EQ(frame->height, 480u);

  // The capture thread goes through the same change on its own.
  runtime::Tasks owner;
  lighting::capture::Control control(capture, owner);
  ASSERT_TRUE(test::eventually(
      [&] { return near(control.update(lighting::Vividness::Subtle, lighting::capture::Mode::Gpu), {200, 0, 100}); }));
  (void)platform::spawn_detached("xrandr", {"-display", xephyr.name, "-s", "800x600"}, platform::SpawnOptions{{}, true});
  ASSERT_TRUE(paint_root(xephyr.name.c_str(), 0, 220, 0));
  ASSERT_TRUE(test::eventually(
      [&] { return near(control.update(lighting::Vividness::Subtle, lighting::capture::Mode::Gpu), {0, 220, 0}); }));
  (void)control.update(lighting::Vividness::Subtle, lighting::capture::Mode::Stop);
  EXPECT_TRUE(owner.stop_all_until(std::chrono::steady_clock::now() + 2s));
}

TEST_F(X11Capture, NoDisplayIsAFailureNotACrash) {
  platform::X11ScreenCapture capture(":987");
  auto dup = capture.duplicate_primary();
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "no X display");
}
