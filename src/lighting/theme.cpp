/*
 * Turns a lighting theme into JSON and back, and decides whether a theme may be used. Text enters
 * through parse, which looks for repeated members while reading and then hands the value to
 * from_json for the type checks. The rules on values are separate: is_valid limits the colours and
 * the brightness, so a theme that parses can still be invalid, and parse_valid joins the two
 * steps. Effects and vividness levels travel as words, which are matched to enumerators by their
 * position in a table.
 */
#include "lighting/theme.hpp"

#include <array>

#include "core/json.hpp"
#include "lighting/strict_json.hpp"

namespace qm::lighting {
namespace {

// The index of a word is the numeric value of its enumerator, in both directions. The order here
// must therefore follow the enum, and a new enumerator needs its word at the same position.
constexpr std::array<std::string_view, 6> kEffectWords{"static", "breathing", "cycle", "gradient", "sync", "wallpaper"};
constexpr std::array<std::string_view, 3> kVividnessWords{"subtle", "balanced", "vivid"};

// The match is exact and case-sensitive, so "Static" finds nothing. For kEffectWords, "cycle"
// stands at index 2 and becomes the enumerator with value 2.
template <class E, std::size_t N>
std::optional<E> from_word(const std::array<std::string_view, N>& words, std::string_view word) {
  for (std::size_t i = 0; i < N; ++i)
    if (words[i] == word) return static_cast<E>(i);
  return std::nullopt;
}

std::unexpected<ParseError> fail(std::string message) { return std::unexpected(ParseError{std::move(message)}); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// at() throws std::out_of_range for an enum value beyond the table instead of reading past its
// end.
std::string_view effect_word(Effect e) { return kEffectWords.at(static_cast<std::size_t>(e)); }
std::optional<Effect> effect_from_word(std::string_view word) { return from_word<Effect>(kEffectWords, word); }
std::string_view vividness_word(Vividness v) { return kVividnessWords.at(static_cast<std::size_t>(v)); }
std::optional<Vividness> vividness_from_word(std::string_view word) {
  return from_word<Vividness>(kVividnessWords, word);
}

namespace theme {

std::expected<Theme, ParseError> parse(std::string_view text) {
  // The reader keeps only one of two equal member names, so repeats of the
  // theme's own members are caught while reading.
  bool repeated = false;
  // One flag per entry of kMembers, at the same index. A new theme member needs both arrays
  // extended.
  bool seen[4] = {false, false, false, false};
  static constexpr std::array<std::string_view, 4> kMembers{"effect", "colors", "brightness", "vividness"};
  Json::parser_callback_t on_event = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Depth 1 means a key of the outermost object. A key "effect" inside the value of some unknown
    // member sits deeper and does not count as a repeat.
    if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& name = parsed.get_ref<const std::string&>();
      for (std::size_t i = 0; i < kMembers.size(); ++i) {
        if (kMembers[i] != name) continue;
        if (seen[i]) repeated = true;
        seen[i] = true;
      }
    }
    // Returning false would drop the element from the result, so a repeat is only noted here and
    // reported after the reading is done.
    return true;
  };
  auto value = detail::parse_strict(text, on_event);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_object()) return fail("expected a theme object");
  if (repeated) return fail("duplicate theme member");
  return from_json(*value);
}

// Members may come in any order, and the first bad one ends the read. Colours are only checked for
// being strings; their number and their form are left to is_valid.
std::expected<Theme, ParseError> from_json(const Json& value) {
  if (!value.is_object()) return fail("expected a theme object");
  Theme out;
  bool has_effect = false, has_colors = false, has_brightness = false;
  for (auto& [name, member] : value.items()) {
    if (name == "effect") {
      if (!member.is_string()) return fail("effect: expected a string");
      auto e = effect_from_word(member.get_ref<const std::string&>());
      if (!e) return fail("effect: unknown name");
      out.effect = *e;
      has_effect = true;
    } else if (name == "colors") {
      if (!member.is_array()) return fail("colors: expected an array");
      // Removes whatever colours a default Theme may start with, so that the result holds exactly
      // the entries of the array.
      out.colors.clear();
      out.colors.reserve(member.size());
      for (auto& c : member) {
        if (!c.is_string()) return fail("colors: expected strings");
        out.colors.push_back(c.get<std::string>());
      }
      has_colors = true;
    } else if (name == "brightness") {
      if (member.is_number_unsigned()) {
        auto b = member.get<std::uint64_t>();
        // The test must come before the cast to eight bits, which would turn 256 into 0. A value
        // such as 200 passes here and is turned down later by is_valid.
        if (b > 255) return fail("brightness: out of range");
        out.brightness = static_cast<std::uint8_t>(b);
      } else if (member.is_number_integer()) {
        // Signed integers that are not unsigned are negative (or -0).
        auto b = member.get<std::int64_t>();
        if (b != 0) return fail("brightness: out of range");
        out.brightness = 0;
      } else {
        // Numbers written with a fraction end here too: 50.0 is a floating-point value for the
        // reader, not an integer.
        return fail("brightness: expected an integer");
      }
      has_brightness = true;
    } else if (name == "vividness") {
      if (member.is_null()) {
        out.vividness.reset();
      } else if (member.is_string()) {
        auto v = vividness_from_word(member.get_ref<const std::string&>());
        if (!v) return fail("vividness: unknown name");
        out.vividness = *v;
      } else {
        return fail("vividness: expected a string");
      }
    }
    // Any other member is skipped with its value.
  }
  // Flags record the presence of a member because its value cannot: a brightness of 0 is a legal
  // input and looks like one that was never set. Vividness has no flag, since it may be missing.
  if (!has_effect) return fail("missing field effect");
  if (!has_colors) return fail("missing field colors");
  if (!has_brightness) return fail("missing field brightness");
  return out;
}

Json to_json(const Theme& theme) {
  Json j = Json::object();
  j["effect"] = effect_word(theme.effect);
  j["colors"] = theme.colors;
  j["brightness"] = theme.brightness;
  // An unset vividness is left out of the object rather than written as null; from_json accepts
  // both forms.
  if (theme.vividness) j["vividness"] = vividness_word(*theme.vividness);
  return j;
}

std::string write_json(const Theme& theme) { return dump_json(to_json(theme)); }

// Requires one to three colours, each in the form parse_hex_color reads, and a brightness from 0
// to 100, which is narrower than the 0 to 255 that from_json lets through.
bool is_valid(const Theme& theme) {
  if (theme.colors.empty() || theme.colors.size() > 3) return false;
  for (const auto& c : theme.colors)
    if (!parse_hex_color(c)) return false;
  return theme.brightness <= 100;
}

// Both kinds of failure give an empty result, so a caller that needs the reason must call parse
// itself.
std::optional<Theme> parse_valid(std::string_view text) {
  auto t = parse(text);
  if (!t || !is_valid(*t)) return std::nullopt;
  return std::move(*t);
}

// Accepts '#' followed by exactly six hex digits of either case; the short form "#fff" is refused.
// "#FF8000" collects v = 0xFF8000, which splits into 255, 128 and 0.
std::optional<Rgb> parse_hex_color(std::string_view text) {
  if (!text.starts_with('#')) return std::nullopt;
  text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    int d = hex_value(c);
    if (d < 0) return std::nullopt;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  // Each cast keeps the lowest eight bits, so the shifts need no masks.
  return Rgb{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

}  // namespace theme

void write_effect_entry(Json& map, Effect effect) { map["effect"] = effect_word(effect); }

// The key is written even without a theme, with null as its value, so a reader of the map can rely
// on finding it.
void json::write_opt_theme_entry(Json& map, std::string_view key, const std::optional<Theme>& theme) {
  map[std::string(key)] = theme ? theme::to_json(*theme) : Json(nullptr);
}

}  // namespace qm::lighting
