#pragma once
// The settings store: the key/value table `settings`, read and written one
// key at a time (no cache), typed readers with defaults, the whole record the
// page reads, and the validated write behind the settings commands.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/db.hpp"
#include "lighting/theme.hpp"

namespace qm::settings {

struct SettingsError {
  enum class Kind { Db, UnknownKey, InvalidValue };
  Kind kind = Kind::Db;
  db::DbError db;     // Db
  std::string key;    // UnknownKey, InvalidValue
  std::string value;  // InvalidValue

  static SettingsError from_db(db::DbError e) { return {Kind::Db, std::move(e), {}, {}}; }
  static SettingsError unknown_key(std::string_view key) { return {Kind::UnknownKey, {}, std::string(key), {}}; }
  static SettingsError invalid_value(std::string_view key, std::string_view value) {
    return {Kind::InvalidValue, {}, std::string(key), std::string(value)};
  }
};

// "db_error", "unknown_key" or "invalid_value".
std::string_view code(const SettingsError& e);

// Allowed words of the choice keys; the first argument of `read_choice` for
// every reader of these keys, with the defaults below.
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

// The user-facing preferences plus the computed default machine name, in the
// order of their JSON form.
struct Settings {
  std::string theme_accent = "sky";
  std::string theme_background = "default";
  double theme_background_overlay_opacity = 0.25;
  std::string home_active_tab = "library";
  std::string library_view_mode = "list";
  std::string library_installed_filter = "all";
  std::string library_sort = "name";
  std::string group_ownership_filter = "all";
  bool error_log_opt_out = false;
  bool onboarding_completed = false;
  bool auto_update_check = true;
  std::optional<std::int64_t> last_update_check_at;
  bool update_notifications = true;
  bool steam_direct_updates = false;
  bool launch_at_login = false;
  bool play_sync_enabled = true;
  std::optional<std::string> machine_name;
  std::string default_machine_name;
  bool big_screen_on_start = false;
  std::string big_screen_theme = "grid";
  bool ps_button_big_screen = false;
  bool game_mode_quit_on_play = true;
  std::string big_screen_sound_volume = "60";
  std::string big_screen_sound_set = "wood";
  std::string big_screen_shelf_style = "metal";
  bool remote_achievements = true;
  bool lighting_enabled = false;
  std::vector<std::string> lighting_sources{LIGHTING_SOURCE_NAMES.begin(), LIGHTING_SOURCE_NAMES.end()};
  std::optional<lighting::Theme> lighting_default_theme;
  std::string lighting_trigger = "launch";
  std::string lighting_sync_vividness = "balanced";
  std::string lighting_sync_capture = "gpu";
  bool lighting_sync_all = false;
  std::optional<std::string> lighting_board_rest;
  std::optional<std::vector<std::string>> lighting_govee_lights;
  std::string lighting_govee_color = "game";
  std::string friends_playing_scope = "group";
  bool friends_playing_library_collapsed = false;
  std::optional<std::string> store_region;

  bool operator==(const Settings&) const = default;
};

// ---- Raw layer ----

// The stored text of `key`, or none when there is no row.
std::expected<std::optional<std::string>, SettingsError> read(db::Db& db, std::string_view key);

// Inserts the row or replaces its value and timestamp.
std::expected<void, db::DbError> put(db::Db& db, std::string_view key, std::string_view value,
                                     std::int64_t updated_at);

// ---- Typed readers (a missing row or an unacceptable text gives the default) ----

// "1" true, "0" false, else `def`.
std::expected<bool, SettingsError> read_bool(db::Db& db, std::string_view key, bool def);
// The stored text when it equals one of `allowed` byte for byte, else `def`.
std::expected<std::string, SettingsError> read_choice(db::Db& db, std::string_view key,
                                                      std::span<const std::string_view> allowed,
                                                      std::string_view def);
// "0" false, "1" true, anything else none.
std::optional<bool> read_opt_bool(std::optional<std::string> text);
// The integer rule: optional "+" or "-", one or more decimal digits, nothing
// else, within the signed 64-bit range.
std::optional<std::int64_t> read_opt_int(const std::optional<std::string>& text);
// "default", or "custom:<uuid>.<png|jpg|jpeg|webp>".
bool is_valid_background(std::string_view value);
// `machine_name` without Unicode white space at both ends; none when unset or empty.
std::expected<std::optional<std::string>, SettingsError> machine_name(db::Db& db);
// The computer's host name, trimmed, at most 64 characters; "This computer"
// when that leaves nothing or the name cannot be read.
std::string default_machine_name();
// The rule of `default_machine_name` applied to a raw host name (bytes).
std::string machine_name_from_host_name(std::string_view host_name);
// `lighting_sources`; the five names in order when unset or unparsable.
std::expected<std::vector<std::string>, SettingsError> lighting_sources(db::Db& db);
// A JSON array of strings each naming a lighting source exactly; order and
// duplicates kept. Fails (no detail) otherwise.
std::optional<std::vector<std::string>> parse_lighting_sources(std::string_view text);
// `lighting_board_rest` when it is a colour text "#RRGGBB".
std::expected<std::optional<std::string>, SettingsError> lighting_board_rest(db::Db& db);
// `lighting_govee_lights` read as a JSON list of strings.
std::expected<std::optional<std::vector<std::string>>, SettingsError> lighting_govee_lights(db::Db& db);
// `store_region` when it is two ASCII capital letters.
std::expected<std::optional<std::string>, SettingsError> store_region(db::Db& db);
// Exactly two bytes, both ASCII capital letters.
bool is_region_code(std::string_view text);

// ---- Whole record and validated write ----

// Reads every field, one key at a time; the first failing read fails the load.
std::expected<Settings, SettingsError> load(db::Db& db);

// The record as the page receives it: one object, members in field order.
Json to_json(const Settings& s);

// Stores `value` under `key` unchanged when the key is one the user may set
// and the value passes that key's rule; UnknownKey is checked first.
std::expected<void, SettingsError> put_checked(db::Db& db, std::string_view key, std::string_view value);

// Succeeds when `value` equals one of `allowed`; else InvalidValue.
std::expected<void, SettingsError> check_allowed_value(std::string_view key, std::string_view value,
                                                       std::span<const std::string_view> allowed);

// The integer rule; the empty text fails.
std::optional<std::int64_t> parse_int_value(std::string_view text);

}  // namespace qm::settings
