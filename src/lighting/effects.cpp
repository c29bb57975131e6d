/*
 * Works out the single colour a theme shows at t seconds, and whether it has to be redrawn over
 * time. effect_color parses the theme's colours, picks or blends them by effect, and applies the
 * brightness last.
 */
#include "lighting/effects.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::lighting::manager {

namespace {

// The negated test also catches NaN, whose cast to an integer would be undefined.
std::uint8_t to_channel(double v) {
  const double r = std::round(v);
  if (!(r > 0.0)) return 0;
  if (r >= 255.0) return 255;
  return static_cast<std::uint8_t>(r);
}

}  // namespace

Rgb scale_color(Rgb c, double factor) {
  return Rgb{to_channel(c.r * factor), to_channel(c.g * factor), to_channel(c.b * factor)};
}

// Swings between 0.15 and 1.0, so the light never goes fully dark: p = 0 gives 0.15, half a period
// gives 1.0.
double breathing_level(double p) {
  return (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * p / BREATHING_PERIOD_S)) * 0.85 + 0.15;
}

// Texts that do not parse are dropped, so the result can be shorter than theme.colors.
std::vector<Rgb> parsed_colors(const Theme& theme) {
  std::vector<Rgb> out;
  out.reserve(theme.colors.size());
  for (const auto& text : theme.colors)
    if (auto c = theme::parse_hex_color(text)) out.push_back(*c);
  return out;
}

// k = 0 gives o and k = 1 gives c; from 0 to 255, k = 0.5 gives 127.5, rounded to 128.
Rgb mix(Rgb o, Rgb c, double k) {
  auto ch = [k](std::uint8_t a, std::uint8_t b) { return to_channel(a + k * (static_cast<double>(b) - a)); };
  return Rgb{ch(o.r, c.r), ch(o.g, c.g), ch(o.b, c.b)};
}

Rgb effect_color(const Theme& theme, double t) {
  const auto colors = parsed_colors(theme);
  if (colors.empty()) return Rgb{};
  const auto n = static_cast<long long>(colors.size());
  Rgb c = colors.front();
  switch (theme.effect) {
    case Effect::Static:
    case Effect::Gradient:
    case Effect::Sync:
    case Effect::Wallpaper:
      break;
    case Effect::Breathing: {
      // Each breath uses the next colour. Adding n keeps the index in range for a negative t.
      const auto index = static_cast<long long>(std::floor(t / BREATHING_PERIOD_S)) % n;
      c = scale_color(colors[static_cast<std::size_t>((index + n) % n)],
                      breathing_level(std::fmod(t, BREATHING_PERIOD_S)));
      break;
    }
    case Effect::Cycle: {
      const double x = t / CYCLE_PERIOD_S;
      const double whole = std::floor(x);
      // With three colours and x = 2.25, i is 2, j wraps to 0 and the blend is a quarter of the
      // way.
      const auto i = static_cast<std::size_t>(((static_cast<long long>(whole) % n) + n) % n);
      const auto j = (i + 1) % colors.size();
      c = mix(colors[i], colors[j], x - whole);
      break;
    }
  }
  return scale_color(c, theme.brightness / 100.0);
}

// Black counts as no colour, like an unreadable first entry.
std::optional<Rgb> govee_theme_color(const Theme& theme) {
  if (theme.colors.empty()) return std::nullopt;
  auto c = theme::parse_hex_color(theme.colors.front());
  if (!c || *c == Rgb{}) return std::nullopt;
  return c;
}

bool animates(const Theme& theme) {
  return theme.effect == Effect::Breathing || theme.effect == Effect::Sync ||
         (theme.effect == Effect::Cycle && theme.colors.size() >= 2);
}

}  // namespace qm::lighting::manager
