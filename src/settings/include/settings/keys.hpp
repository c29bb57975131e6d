#pragma once
// The one description of the settings the page reads: every field of the
// record, in the order of its JSON form, with its rule (which decides the
// field's C++ type, how a stored text is read, how a written text is checked
// and the page's TypeScript type), its allowed words, its default and whether
// `settings_set` accepts it.
//
//   X(name, rule, allowed words, default, settable)
//
// The record (`Settings`), its loader, its JSON writer, the validated write
// and the page's types (page/src/api/settings.generated.ts, checked by the
// page contract test in tests/commands) are all built from this list.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lighting/theme.hpp"

namespace qm::settings {

// Allowed words of the choice keys.
inline constexpr std::array<std::string_view, 6> THEME_ACCENTS{"sky", "violet", "emerald", "rose", "amber", "slate"};
inline constexpr std::array<std::string_view, 3> HOME_TABS{"library", "group", "stats"};
inline constexpr std::array<std::string_view, 2> LIBRARY_VIEW_MODES{"list", "covers"};
inline constexpr std::array<std::string_view, 3> LIBRARY_INSTALLED_FILTERS{"all", "installed", "not_installed"};
inline constexpr std::array<std::string_view, 3> LIBRARY_SORTS{"name", "last_played", "playtime"};
inline constexpr std::array<std::string_view, 2> GROUP_OWNERSHIP_FILTERS{"all", "some"};
inline constexpr std::array<std::string_view, 4> BIG_SCREEN_THEMES{"grid", "mediabar", "shelf", "bookshelf"};
inline constexpr std::array<std::string_view, 4> BIG_SCREEN_SOUND_VOLUMES{"100", "60", "30", "0"};
inline constexpr std::array<std::string_view, 3> BIG_SCREEN_SOUND_SETS{"wood", "glass", "air"};
inline constexpr std::array<std::string_view, 3> BIG_SCREEN_SHELF_STYLES{"metal", "wood", "neon"};
inline constexpr std::array<std::string_view, 2> LIGHTING_TRIGGERS{"launch", "big_screen"};
inline constexpr std::array<std::string_view, 3> LIGHTING_SYNC_VIVIDNESS{"subtle", "balanced", "vivid"};
inline constexpr std::array<std::string_view, 2> LIGHTING_SYNC_CAPTURES{"gpu", "grid"};
inline constexpr std::array<std::string_view, 2> LIGHTING_GOVEE_COLORS{"game", "wallpaper"};
inline constexpr std::array<std::string_view, 2> FRIENDS_PLAYING_SCOPES{"group", "friends"};
// The lighting sources in their fixed order (also the default of `lighting_sources`).
inline constexpr std::array<std::string_view, 5> LIGHTING_SOURCE_NAMES{"icue", "aura", "chroma", "govee", "dualsense"};
inline constexpr std::array<std::string_view, 0> NO_WORDS{};

// How a field is stored, read back, checked on write and typed for the page.
enum class Rule {
  Choice,           // one of the allowed words, else the default; text
  Bool,             // "1" / "0", else the default; boolean
  Background,       // "default" or "custom:<uuid>.<png|jpg|jpeg|webp>", else "default"; text
  UnitFloat,        // a decimal number from 0 to 1, else the default; number
  Int,              // a signed 64-bit integer, else none; number | null
  MachineName,      // trimmed of Unicode white space, none when empty; at most 64 characters on write
  HostName,         // not stored: the computer's name, computed at every load
  LightingSources,  // a JSON list of lighting source names, else all five in order
  Theme,            // a valid lighting theme in JSON, else none
  BoardRest,        // a colour "#RRGGBB", else none
  StringList,       // a JSON list of strings, else none
  StoreRegion,      // two ASCII capital letters, else none
};

template <Rule R> struct FieldOf { using type = std::string; };
template <> struct FieldOf<Rule::Bool> { using type = bool; };
template <> struct FieldOf<Rule::UnitFloat> { using type = double; };
template <> struct FieldOf<Rule::Int> { using type = std::optional<std::int64_t>; };
template <> struct FieldOf<Rule::MachineName> { using type = std::optional<std::string>; };
template <> struct FieldOf<Rule::LightingSources> { using type = std::vector<std::string>; };
template <> struct FieldOf<Rule::Theme> { using type = std::optional<lighting::Theme>; };
template <> struct FieldOf<Rule::BoardRest> { using type = std::optional<std::string>; };
template <> struct FieldOf<Rule::StringList> { using type = std::optional<std::vector<std::string>>; };
template <> struct FieldOf<Rule::StoreRegion> { using type = std::optional<std::string>; };
template <Rule R> using Field = typename FieldOf<R>::type;

// The default of `lighting_sources`: all five names in order.
inline std::vector<std::string> all_lighting_sources() {
  return {LIGHTING_SOURCE_NAMES.begin(), LIGHTING_SOURCE_NAMES.end()};
}

// clang-format off
#define QM_SETTINGS_KEYS(X) \
  X(theme_accent,                      Choice,          THEME_ACCENTS,             "sky",                 true)  \
  X(theme_background,                  Background,      NO_WORDS,                  "default",             true)  \
  X(theme_background_overlay_opacity,  UnitFloat,       NO_WORDS,                  0.25,                  true)  \
  X(home_active_tab,                   Choice,          HOME_TABS,                 "library",             true)  \
  X(library_view_mode,                 Choice,          LIBRARY_VIEW_MODES,        "list",                true)  \
  X(library_installed_filter,          Choice,          LIBRARY_INSTALLED_FILTERS, "all",                 true)  \
  X(library_sort,                      Choice,          LIBRARY_SORTS,             "name",                true)  \
  X(group_ownership_filter,            Choice,          GROUP_OWNERSHIP_FILTERS,   "all",                 true)  \
  X(error_log_opt_out,                 Bool,            NO_WORDS,                  false,                 true)  \
  X(onboarding_completed,              Bool,            NO_WORDS,                  false,                 true)  \
  X(auto_update_check,                 Bool,            NO_WORDS,                  true,                  true)  \
  X(last_update_check_at,              Int,             NO_WORDS,                  std::nullopt,          true)  \
  X(update_notifications,              Bool,            NO_WORDS,                  true,                  true)  \
  X(steam_direct_updates,              Bool,            NO_WORDS,                  false,                 false) \
  X(launch_at_login,                   Bool,            NO_WORDS,                  false,                 true)  \
  X(play_sync_enabled,                 Bool,            NO_WORDS,                  true,                  true)  \
  X(machine_name,                      MachineName,     NO_WORDS,                  std::nullopt,          true)  \
  X(default_machine_name,              HostName,        NO_WORDS,                  "",                    false) \
  X(big_screen_on_start,               Bool,            NO_WORDS,                  false,                 true)  \
  X(big_screen_theme,                  Choice,          BIG_SCREEN_THEMES,         "grid",                true)  \
  X(ps_button_big_screen,              Bool,            NO_WORDS,                  false,                 true)  \
  X(game_mode_quit_on_play,            Bool,            NO_WORDS,                  true,                  true)  \
  X(big_screen_sound_volume,           Choice,          BIG_SCREEN_SOUND_VOLUMES,  "60",                  true)  \
  X(big_screen_sound_set,              Choice,          BIG_SCREEN_SOUND_SETS,     "wood",                true)  \
  X(big_screen_shelf_style,            Choice,          BIG_SCREEN_SHELF_STYLES,   "metal",               true)  \
  X(remote_achievements,               Bool,            NO_WORDS,                  true,                  true)  \
  X(lighting_enabled,                  Bool,            NO_WORDS,                  false,                 true)  \
  X(lighting_sources,                  LightingSources, NO_WORDS,                  all_lighting_sources(), true)  \
  X(lighting_default_theme,            Theme,           NO_WORDS,                  std::nullopt,          true)  \
  X(lighting_trigger,                  Choice,          LIGHTING_TRIGGERS,         "launch",              true)  \
  X(lighting_sync_vividness,           Choice,          LIGHTING_SYNC_VIVIDNESS,   "balanced",            true)  \
  X(lighting_sync_capture,             Choice,          LIGHTING_SYNC_CAPTURES,    "gpu",                 true)  \
  X(lighting_sync_all,                 Bool,            NO_WORDS,                  false,                 true)  \
  X(lighting_board_rest,               BoardRest,       NO_WORDS,                  std::nullopt,          true)  \
  X(lighting_govee_lights,             StringList,      NO_WORDS,                  std::nullopt,          true)  \
  X(lighting_govee_color,              Choice,          LIGHTING_GOVEE_COLORS,     "game",                true)  \
  X(friends_playing_scope,             Choice,          FRIENDS_PLAYING_SCOPES,    "group",               true)  \
  X(friends_playing_library_collapsed, Bool,            NO_WORDS,                  false,                 true)  \
  X(store_region,                      StoreRegion,     NO_WORDS,                  std::nullopt,          true)
// clang-format on

// One key of the description, as data.
struct KeyInfo {
  std::string_view name;
  Rule rule;
  std::span<const std::string_view> allowed;
  bool settable;
};

inline constexpr KeyInfo KEYS[] = {
#define QM_SETTINGS_KEY_INFO(name, rule, allowed, def, settable) {#name, Rule::rule, allowed, settable},
    QM_SETTINGS_KEYS(QM_SETTINGS_KEY_INFO)
#undef QM_SETTINGS_KEY_INFO
};

// The page's TypeScript type of a key ("boolean", "\"list\" | \"covers\"", ...).
std::string typescript_type(const KeyInfo& key);

// The page's `Settings` interface, as written in page/src/api/settings.generated.ts.
std::string typescript_module();

}  // namespace qm::settings
