// The effects' colours as tables of (time, theme) -> colour.
#include <gtest/gtest.h>

#include "lighting/effects.hpp"

using namespace qm::lighting;
using namespace qm::lighting::manager;

namespace {

// Brightness is a percentage; the default of 100 leaves the effect's own colour unchanged.
Theme make_theme(Effect e, std::vector<std::string> colors, std::uint8_t brightness = 100) {
  return Theme{e, std::move(colors), brightness, std::nullopt};
}

}  // namespace

TEST(Effects, ColourOfATurnAsATable) {
  // 200 keeps the breathing rows whole: 15 % is 30 and 57.5 %, the midpoint of 15 and 100, is 115.
  const std::vector<std::string> ab{"#c80000", "#0000c8"};  // A = 200 red, B = 200 blue
  const std::vector<std::string> abc{"#ff0000", "#00ff00", "#0000ff"};
  struct Case {
    Theme theme;
    double t;
    Rgb want;
    const char* what;
  };
  // Breathing gives each colour 4 s, rising to its peak at 2 s, so two colours repeat after 8 s.
  // Cycle takes 3 s from one colour to the next: 7.5 s is two full steps plus half of the third,
  // from C back to A, where 127.5 rounds to 128. Brightness is applied last, so 200 at its peak
  // becomes 100 at 50 %.
  const Case cases[] = {
      {make_theme(Effect::Static, {"#102030", "#ffffff"}), 7.3, {16, 32, 48}, "static: the first colour"},
      {make_theme(Effect::Gradient, {"#102030", "#ffffff"}), 1.0, {16, 32, 48}, "gradient as static"},
      {make_theme(Effect::Sync, {"#102030"}), 1.0, {16, 32, 48}, "sync without a capture"},
      {make_theme(Effect::Wallpaper, {"#102030"}), 1.0, {16, 32, 48}, "wallpaper before the watcher"},
      {make_theme(Effect::Static, {"#c86432"}, 50), 0, {100, 50, 25}, "brightness 50 halves"},
      {make_theme(Effect::Static, {"#010101"}, 50), 0, {1, 1, 1}, "halves round away from zero"},
      {make_theme(Effect::Breathing, ab), 0, {30, 0, 0}, "breathing: A at 15 %"},
      {make_theme(Effect::Breathing, ab), 2, {200, 0, 0}, "A at 100 % after 2 s"},
      {make_theme(Effect::Breathing, ab), 1, {115, 0, 0}, "A at 57.5 % after 1 s"},
      {make_theme(Effect::Breathing, ab), 4, {0, 0, 30}, "B at 15 % after 4 s"},
      {make_theme(Effect::Breathing, ab), 6, {0, 0, 200}, "B at 100 %"},
      {make_theme(Effect::Breathing, ab), 8, {30, 0, 0}, "A again after 8 s"},
      {make_theme(Effect::Breathing, ab, 50), 2, {100, 0, 0}, "then the brightness"},
      {make_theme(Effect::Cycle, abc), 0, {255, 0, 0}, "cycle: A"},
      {make_theme(Effect::Cycle, abc), 1.5, {128, 128, 0}, "halfway from A to B"},
      {make_theme(Effect::Cycle, abc), 3, {0, 255, 0}, "B"},
      {make_theme(Effect::Cycle, abc), 7.5, {128, 0, 128}, "halfway from C back to A"},
      {make_theme(Effect::Cycle, abc), 9, {255, 0, 0}, "A again after 9 s"},
      {make_theme(Effect::Cycle, {"#804020"}), 4.2, {128, 64, 32}, "one colour is constant"},
      {make_theme(Effect::Cycle, {"bad", "#00ff00", "#0000ff"}), 0, {0, 255, 0}, "unparsable colours are skipped"},
      {make_theme(Effect::Breathing, {"nope"}), 2, {0, 0, 0}, "no colour: black"},
  };
  // EXPECT carries on after a failure, so each row is checked, and the text names the row that
  // failed.
  for (const auto& c : cases) EXPECT_EQ(effect_color(c.theme, c.t), c.want) << c.what;
}

TEST(Effects, ScaleMixAndGoveeColour) {
  // 3*0.5 is 1.5 and rounds up to 2.
  EXPECT_EQ(scale_color({200, 100, 3}, 0.5), (Rgb{100, 50, 2}));
  // A factor above 1 is allowed. Each channel is capped by itself: 400 becomes 255 while 100 still
  // doubles to 200.
  EXPECT_EQ(scale_color({200, 100, 3}, 2.0), (Rgb{255, 200, 6}));
  EXPECT_EQ(mix({255, 0, 0}, {0, 0, 255}, 0.5), (Rgb{128, 0, 128}));
  // The ends must be exact, for a rising, a falling and an equal channel alike.
  EXPECT_EQ(mix({10, 10, 10}, {20, 0, 10}, 0.0), (Rgb{10, 10, 10}));
  EXPECT_EQ(mix({10, 10, 10}, {20, 0, 10}, 1.0), (Rgb{20, 0, 10}));
  // Only the first colour counts: the white behind it is not used as a fallback.
  EXPECT_EQ(govee_theme_color(make_theme(Effect::Static, {"#000000", "#ffffff"})), std::nullopt) << "black is none";
  // Has the length of a valid colour, but x is not a hex digit.
  EXPECT_EQ(govee_theme_color(make_theme(Effect::Static, {"#0x0000"})), std::nullopt);
  // One step in a single channel is enough to count as a colour.
  EXPECT_EQ(govee_theme_color(make_theme(Effect::Static, {"#010000"})), (Rgb{1, 0, 0}));
  EXPECT_DOUBLE_EQ(breathing_level(0), 0.15);
  EXPECT_DOUBLE_EQ(breathing_level(2), 1.0);
}

TEST(Effects, WhatAnimates) {
  // One colour is enough here, because the level itself moves with time.
  EXPECT_TRUE(animates(make_theme(Effect::Breathing, {"#ffffff"})));
  EXPECT_TRUE(animates(make_theme(Effect::Sync, {"#ffffff"})));
  // Cycle depends on the number of colours: with a single one there is nothing to blend towards,
  // which matches the constant row in the table above.
  EXPECT_TRUE(animates(make_theme(Effect::Cycle, {"#ffffff", "#000000"})));
  EXPECT_FALSE(animates(make_theme(Effect::Cycle, {"#ffffff"})));
  // A second colour does not make these two move, since they show only the first.
  EXPECT_FALSE(animates(make_theme(Effect::Static, {"#ffffff", "#000000"})));
  EXPECT_FALSE(animates(make_theme(Effect::Gradient, {"#ffffff", "#000000"})));
  EXPECT_FALSE(animates(make_theme(Effect::Wallpaper, {"#ffffff"})));
}
