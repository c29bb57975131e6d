#pragma once
// The lighting theme record: what the lights show for one game or by default.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "lighting/string_list.hpp"

namespace qm::lighting {

// How the lighting manager renders the colours. The value is the word's
// position in the table "static", "breathing", "cycle", "gradient", "sync", "wallpaper".
enum class Effect : std::uint8_t { Static, Breathing, Cycle, Gradient, Sync, Wallpaper };

// For the sync effect: how strongly colourful screen areas are favoured.
// Words "subtle", "balanced", "vivid".
enum class Vividness : std::uint8_t { Subtle, Balanced, Vivid };

// Exact lower-case words; any other text (other case, spaces) gives none.
std::string_view effect_word(Effect e);
std::optional<Effect> effect_from_word(std::string_view word);
std::string_view vividness_word(Vividness v);
std::optional<Vividness> vividness_from_word(std::string_view word);

struct Theme {
  Effect effect = Effect::Static;
  std::vector<std::string> colors;  // colour texts "#RRGGBB", kept as given
  std::uint8_t brightness = 0;      // percent; a valid theme has 0..100
  std::optional<Vividness> vividness;

  bool operator==(const Theme&) const = default;
};

namespace theme {

// Three 8-bit channels of a colour text.
struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// Reads a theme's JSON object (members in any order, unknown members skipped)
// without checking validity. Fails on anything but exactly one JSON object
// with JSON white space around it, on a missing or repeated `effect`,
// `colors` or `brightness`, on unknown words, on non-string colours and on a
// brightness that is not an integer 0..255.
std::expected<Theme, ParseError> parse(std::string_view text);

// Reads a theme from a JSON value (a command argument) by the same rules as
// `parse`; the failure names the member and the reason.
std::expected<Theme, ParseError> from_json(const Json& value);

// The theme's JSON object: "effect", "colors" (the texts as held),
// "brightness", then "vividness" only when the theme has one. Every writer of
// a theme goes through these two.
Json to_json(const Theme& theme);
std::string write_json(const Theme& theme);

// One to three colours, each a colour text, and brightness at most 100.
bool is_valid(const Theme& theme);

// `parse` followed by `is_valid`; none for either failure.
std::optional<Theme> parse_valid(std::string_view text);

// "#" followed by exactly six hexadecimal digits (either case); else none.
std::optional<Rgb> parse_hex_color(std::string_view text);

}  // namespace theme

// `"effect": <word>` added to `map`.
void write_effect_entry(Json& map, Effect effect);

namespace json {
// `key` added to `map` with the theme's object, or null for none.
void write_opt_theme_entry(Json& map, std::string_view key, const std::optional<Theme>& theme);
}  // namespace json

}  // namespace qm::lighting
