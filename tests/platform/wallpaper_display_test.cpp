// The monitors of a real X display (Xvfb in the display session).
#include <gtest/gtest.h>

#include "platform/wallpaper.hpp"

using namespace qm;

TEST(X11Monitors, TheDisplaysMonitorsWithThePrimaryAtTheOrigin) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  auto monitors = platform::x11_monitors();
  ASSERT_FALSE(monitors.empty());
  ASSERT_TRUE(monitors[0].rect);
  EXPECT_EQ(monitors[0].rect->left, 0);
  EXPECT_EQ(monitors[0].rect->top, 0);
  // The session's screen is 1920 x 1080.
  EXPECT_EQ(monitors[0].rect->right, 1920);
  EXPECT_EQ(monitors[0].rect->bottom, 1080);
  EXPECT_FALSE(monitors[0].id.empty());
}
