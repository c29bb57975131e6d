#pragma once
// The colour maths of the lighting effects: a theme and the seconds since it
// became the output's theme give the colour of a turn; a fade of 0.6 s
// smooths every change.
#include <chrono>
#include <optional>
#include <vector>

#include "lighting/backend.hpp"
#include "lighting/theme.hpp"

namespace qm::lighting::manager {

// How long a colour change fades.
inline constexpr std::chrono::milliseconds FADE_TIME{600};
// The periods of one colour of the animations.
inline constexpr double BREATHING_PERIOD_S = 4.0;
inline constexpr double CYCLE_PERIOD_S = 3.0;

// Each channel times `factor`, rounded to the nearest integer, clamped to 0..255.
Rgb scale_color(Rgb c, double factor);

// The breathing level at phase `p` seconds into a period: 0.15 at its start,
// 1 at 2 s, 0.15 again at 4 s.
double breathing_level(double p);

// The theme's colours that parse, in order.
std::vector<Rgb> parsed_colors(const Theme& theme);

// The colour of the theme's own effect `t` seconds after it began, scaled by
// its brightness: static, gradient, sync and wallpaper show the first colour;
// breathing pulses each colour for 4 s; cycle cross-fades from one colour to
// the next every 3 s. Black without a colour that parses.
Rgb effect_color(const Theme& theme, double t);

// The theme's first colour for the Govee lights: none when it does not parse
// or is black.
std::optional<Rgb> govee_theme_color(const Theme& theme);

// `origin` moved a fraction `k` (0..1) of the way to `target`, each channel
// rounded and clamped.
Rgb mix(Rgb origin, Rgb target, double k);

// True while the theme animates on its own: breathing, sync, or cycle with
// at least two colours.
bool animates(const Theme& theme);

}  // namespace qm::lighting::manager
