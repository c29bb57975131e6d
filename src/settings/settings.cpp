#include "settings/settings.hpp"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "core/ascii.hpp"
#include "core/clock.hpp"
#include "core/utf8.hpp"
#include "lighting/source_name.hpp"
#include "lighting/string_list.hpp"
#include "settings/glue.hpp"
#include "settings/utf8.hpp"

namespace qm::settings {
namespace {

constexpr std::size_t kMachineNameMaxChars = 64;

std::unexpected<SettingsError> db_fail(db::DbError e) { return std::unexpected(SettingsError::from_db(std::move(e))); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_hex_run(std::string_view s, std::size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!is_hex(c)) return false;
  return true;
}

// 8-4-4-4-12 hexadecimal digits.
bool is_hyphenated_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool hyphen_slot = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_slot ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

// The text forms of a UUID: simple, hyphenated, braced and URN.
bool is_uuid_text(std::string_view s) {
  if (is_hex_run(s, 32)) return true;
  if (is_hyphenated_uuid(s)) return true;
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') return is_hyphenated_uuid(s.substr(1, 36));
  constexpr std::string_view urn = "urn:uuid:";
  if (s.size() == urn.size() + 36 && ascii::iequals(s.substr(0, urn.size()), urn))
    return is_hyphenated_uuid(s.substr(urn.size()));
  return false;
}

// The float rule: a decimal floating-point text (optional sign, digits with an
// optional point, optional exponent) naming a finite number from 0 to 1.
std::optional<double> parse_unit_float(std::string_view text) {
  std::string_view body = text;
  if (body.starts_with('+')) body.remove_prefix(1);
  if (body.empty() || body.front() == '+' || (text.starts_with('+') && body.front() == '-')) return std::nullopt;
  // Only digits, one sign, point and exponent characters; this keeps out the
  // words for infinity and not-a-number that the converter would read.
  for (char c : body)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) return std::nullopt;
  double x = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), x, std::chars_format::general);
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  if (!std::isfinite(x) || !(x >= 0.0 && x <= 1.0)) return std::nullopt;
  return x;
}

enum class Rule {
  Choice,
  Bool,
  Background,
  UnitFloat,
  Int,
  MachineName,
  StoreRegion,
  BoardRest,
  Theme,
  LightingSources,
  StringList,
};

struct KeyRule {
  std::string_view key;
  Rule rule;
  std::span<const std::string_view> allowed;  // Choice only
};

// Every key the validated write accepts.
constexpr KeyRule kKeyTable[] = {
    {"theme_accent", Rule::Choice, THEME_ACCENTS},
    {"theme_background", Rule::Background, {}},
    {"theme_background_overlay_opacity", Rule::UnitFloat, {}},
    {"home_active_tab", Rule::Choice, HOME_TABS},
    {"library_view_mode", Rule::Choice, LIBRARY_VIEW_MODES},
    {"library_installed_filter", Rule::Choice, LIBRARY_INSTALLED_FILTERS},
    {"library_sort", Rule::Choice, LIBRARY_SORTS},
    {"group_ownership_filter", Rule::Choice, GROUP_OWNERSHIP_FILTERS},
    {"error_log_opt_out", Rule::Bool, {}},
    {"onboarding_completed", Rule::Bool, {}},
    {"auto_update_check", Rule::Bool, {}},
    {"last_update_check_at", Rule::Int, {}},
    {"update_notifications", Rule::Bool, {}},
    {"launch_at_login", Rule::Bool, {}},
    {"play_sync_enabled", Rule::Bool, {}},
    {"machine_name", Rule::MachineName, {}},
    {"big_screen_on_start", Rule::Bool, {}},
    {"big_screen_theme", Rule::Choice, BIG_SCREEN_THEMES},
    {"ps_button_big_screen", Rule::Bool, {}},
    {"game_mode_quit_on_play", Rule::Bool, {}},
    {"big_screen_sound_volume", Rule::Choice, BIG_SCREEN_SOUND_VOLUMES},
    {"big_screen_sound_set", Rule::Choice, BIG_SCREEN_SOUND_SETS},
    {"big_screen_shelf_style", Rule::Choice, BIG_SCREEN_SHELF_STYLES},
    {"remote_achievements", Rule::Bool, {}},
    {"lighting_enabled", Rule::Bool, {}},
    {"lighting_sources", Rule::LightingSources, {}},
    {"lighting_default_theme", Rule::Theme, {}},
    {"lighting_trigger", Rule::Choice, LIGHTING_TRIGGERS},
    {"lighting_sync_vividness", Rule::Choice, LIGHTING_SYNC_VIVIDNESS},
    {"lighting_sync_capture", Rule::Choice, LIGHTING_SYNC_CAPTURES},
    {"lighting_sync_all", Rule::Bool, {}},
    {"lighting_board_rest", Rule::BoardRest, {}},
    {"lighting_govee_lights", Rule::StringList, {}},
    {"lighting_govee_color", Rule::Choice, LIGHTING_GOVEE_COLORS},
    {"friends_playing_scope", Rule::Choice, FRIENDS_PLAYING_SCOPES},
    {"friends_playing_library_collapsed", Rule::Bool, {}},
    {"store_region", Rule::StoreRegion, {}},
};
static_assert(std::size(kKeyTable) == 37);

bool passes(Rule rule, std::string_view value) {
  switch (rule) {
    case Rule::Choice: return false;  // checked with the key's list by the caller
    case Rule::Bool: return value == "0" || value == "1";
    case Rule::Background: return is_valid_background(value);
    case Rule::UnitFloat: return parse_unit_float(value).has_value();
    case Rule::Int: return parse_int_value(value).has_value();
    case Rule::MachineName: return detail::count_chars(utf8::trim(value)) <= kMachineNameMaxChars;
    case Rule::StoreRegion: return value.empty() || is_region_code(value);
    case Rule::BoardRest: return value.empty() || lighting::theme::parse_hex_color(value).has_value();
    case Rule::Theme: return value.empty() || lighting::theme::parse_valid(value).has_value();
    case Rule::LightingSources: return parse_lighting_sources(value).has_value();
    case Rule::StringList: return lighting::json::parse_string_list(value).has_value();
  }
  return false;
}

Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json theme_json(const lighting::Theme& t) {
  Json j = Json::object();
  j["effect"] = lighting::effect_word(t.effect);
  j["colors"] = t.colors;
  j["brightness"] = t.brightness;
  if (t.vividness) j["vividness"] = lighting::vividness_word(*t.vividness);
  return j;
}

}  // namespace

std::string_view code(const SettingsError& e) {
  switch (e.kind) {
    case SettingsError::Kind::Db: return "db_error";
    case SettingsError::Kind::UnknownKey: return "unknown_key";
    case SettingsError::Kind::InvalidValue: return "invalid_value";
  }
  return "db_error";
}

// ---- Raw layer ----

std::expected<std::optional<std::string>, SettingsError> read(db::Db& db, std::string_view key) {
  auto conn = db.lock();
  if (!conn) return db_fail(conn.error());
  auto st = (*conn)->prepare_cached("SELECT value FROM settings WHERE key = ?");
  if (!st) return db_fail(st.error());
  if (auto b = st->bind(1, key); !b) return db_fail(b.error());
  auto row = st->step();
  if (!row) return db_fail(row.error());
  if (!*row) return std::optional<std::string>{};
  auto value = st->col_text(0);
  if (!value) return db_fail(value.error());
  return std::optional<std::string>{std::move(*value)};
}

std::expected<void, db::DbError> put(db::Db& db, std::string_view key, std::string_view value,
                                     std::int64_t updated_at) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  return (*conn)->execute(
      "INSERT INTO settings (key, value, updated_at) VALUES (?, ?, ?) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      key, value, updated_at);
}

// ---- Typed readers ----

std::expected<bool, SettingsError> read_bool(db::Db& db, std::string_view key, bool def) {
  auto v = read(db, key);
  if (!v) return std::unexpected(std::move(v.error()));
  return read_opt_bool(std::move(*v)).value_or(def);
}

std::expected<std::string, SettingsError> read_choice(db::Db& db, std::string_view key,
                                                      std::span<const std::string_view> allowed,
                                                      std::string_view def) {
  auto v = read(db, key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (*v)
    for (auto word : allowed)
      if (word == **v) return std::move(**v);
  return std::string(def);
}

std::optional<bool> read_opt_bool(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  if (*text == "1") return true;
  if (*text == "0") return false;
  return std::nullopt;
}

std::optional<std::int64_t> read_opt_int(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_int_value(*text);
}

std::optional<std::int64_t> parse_int_value(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // After an optional "+", from_chars takes one optional "-" and digits only.
  if (digits.empty() || digits.front() == '+' || (text.starts_with('+') && digits.front() == '-')) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

bool is_valid_background(std::string_view value) {
  if (value == "default") return true;
  constexpr std::string_view prefix = "custom:";
  if (!value.starts_with(prefix)) return false;
  std::string_view file = value.substr(prefix.size());
  auto dot = file.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view stem = file.substr(0, dot), ext = file.substr(dot + 1);
  if (!is_uuid_text(stem)) return false;
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "webp";
}

std::expected<std::optional<std::string>, SettingsError> machine_name(db::Db& db) {
  auto v = read(db, "machine_name");
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::optional<std::string>{};
  auto trimmed = utf8::trim(**v);
  if (trimmed.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(trimmed)};
}

std::string machine_name_from_host_name(std::string_view host_name) {
  host_name = host_name.substr(0, host_name.find('\0'));
  const std::string text = detail::sanitize_utf8(host_name);
  const auto trimmed = utf8::trim(text);
  if (trimmed.empty()) return "This computer";
  std::string out;
  glue::push_first_chars(out, trimmed, kMachineNameMaxChars);
  return out;
}

std::string default_machine_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return machine_name_from_host_name({});
  buf[sizeof buf - 1] = '\0';
  return machine_name_from_host_name(std::string_view(buf));
}

std::expected<std::vector<std::string>, SettingsError> lighting_sources(db::Db& db) {
  auto v = read(db, "lighting_sources");
  if (!v) return std::unexpected(std::move(v.error()));
  if (*v)
    if (auto list = parse_lighting_sources(**v)) return std::move(*list);
  return std::vector<std::string>(LIGHTING_SOURCE_NAMES.begin(), LIGHTING_SOURCE_NAMES.end());
}

std::optional<std::vector<std::string>> parse_lighting_sources(std::string_view text) {
  auto list = lighting::json::parse_string_list(text);
  if (!list) return std::nullopt;
  for (const auto& name : *list)
    if (lighting::source_from_name(name) == lighting::SOURCE_UNKNOWN) return std::nullopt;
  return std::move(*list);
}

std::expected<std::optional<std::string>, SettingsError> lighting_board_rest(db::Db& db) {
  auto v = read(db, "lighting_board_rest");
  if (!v) return std::unexpected(std::move(v.error()));
  if (*v && lighting::theme::parse_hex_color(**v)) return std::move(*v);
  return std::optional<std::string>{};
}

std::expected<std::optional<std::vector<std::string>>, SettingsError> lighting_govee_lights(db::Db& db) {
  auto v = read(db, "lighting_govee_lights");
  if (!v) return std::unexpected(std::move(v.error()));
  if (*v)
    if (auto list = lighting::json::parse_string_list(**v)) return std::optional{std::move(*list)};
  return std::optional<std::vector<std::string>>{};
}

std::expected<std::optional<std::string>, SettingsError> store_region(db::Db& db) {
  auto v = read(db, "store_region");
  if (!v) return std::unexpected(std::move(v.error()));
  if (*v && is_region_code(**v)) return std::move(*v);
  return std::optional<std::string>{};
}

bool is_region_code(std::string_view text) {
  return text.size() == 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'A' && text[1] <= 'Z';
}

// ---- Whole record ----

std::expected<Settings, SettingsError> load(db::Db& db) {
  Settings s;
  // Each step stores one field or returns the read's error.
#define QM_TRY_SET(field, expr)                         \
  do {                                                  \
    auto r_ = (expr);                                   \
    if (!r_) return std::unexpected(std::move(r_.error())); \
    s.field = std::move(*r_);                           \
  } while (0)
#define QM_TRY_RAW(var, key)                             \
  auto var = read(db, key);                              \
  if (!var) return std::unexpected(std::move(var.error()))

  QM_TRY_SET(theme_accent, read_choice(db, "theme_accent", THEME_ACCENTS, "sky"));
  {
    QM_TRY_RAW(bg, "theme_background");
    s.theme_background = (*bg && is_valid_background(**bg)) ? std::move(**bg) : std::string("default");
  }
  {
    QM_TRY_RAW(op, "theme_background_overlay_opacity");
    s.theme_background_overlay_opacity = *op ? parse_unit_float(**op).value_or(0.25) : 0.25;
  }
  QM_TRY_SET(home_active_tab, read_choice(db, "home_active_tab", HOME_TABS, "library"));
  QM_TRY_SET(library_view_mode, read_choice(db, "library_view_mode", LIBRARY_VIEW_MODES, "list"));
  QM_TRY_SET(library_installed_filter, read_choice(db, "library_installed_filter", LIBRARY_INSTALLED_FILTERS, "all"));
  QM_TRY_SET(library_sort, read_choice(db, "library_sort", LIBRARY_SORTS, "name"));
  QM_TRY_SET(group_ownership_filter, read_choice(db, "group_ownership_filter", GROUP_OWNERSHIP_FILTERS, "all"));
  {
    QM_TRY_RAW(opt_out, "error_log_opt_out");
    s.error_log_opt_out = read_opt_bool(std::move(*opt_out)) == true;
    QM_TRY_RAW(onboarded, "onboarding_completed");
    s.onboarding_completed = read_opt_bool(std::move(*onboarded)) == true;
    QM_TRY_RAW(auto_check, "auto_update_check");
    s.auto_update_check = read_opt_bool(std::move(*auto_check)) != false;
    QM_TRY_RAW(last_check, "last_update_check_at");
    s.last_update_check_at = read_opt_int(*last_check);
  }
  QM_TRY_SET(update_notifications, read_bool(db, "update_notifications", true));
  QM_TRY_SET(steam_direct_updates, read_bool(db, "steam_direct_updates", false));
  QM_TRY_SET(launch_at_login, read_bool(db, "launch_at_login", false));
  QM_TRY_SET(play_sync_enabled, read_bool(db, "play_sync_enabled", true));
  QM_TRY_SET(machine_name, machine_name(db));
  QM_TRY_SET(big_screen_on_start, read_bool(db, "big_screen_on_start", false));
  QM_TRY_SET(game_mode_quit_on_play, read_bool(db, "game_mode_quit_on_play", true));
  QM_TRY_SET(big_screen_sound_volume, read_choice(db, "big_screen_sound_volume", BIG_SCREEN_SOUND_VOLUMES, "60"));
  QM_TRY_SET(big_screen_sound_set, read_choice(db, "big_screen_sound_set", BIG_SCREEN_SOUND_SETS, "wood"));
  QM_TRY_SET(big_screen_shelf_style, read_choice(db, "big_screen_shelf_style", BIG_SCREEN_SHELF_STYLES, "metal"));
  QM_TRY_SET(ps_button_big_screen, read_bool(db, "ps_button_big_screen", false));
  QM_TRY_SET(remote_achievements, read_bool(db, "remote_achievements", true));
  QM_TRY_SET(lighting_enabled, read_bool(db, "lighting_enabled", false));
  QM_TRY_SET(lighting_sources, lighting_sources(db));
  {
    // The default theme: the stored text when it reads as a valid theme.
    QM_TRY_RAW(theme, "lighting_default_theme");
    s.lighting_default_theme = *theme ? lighting::theme::parse_valid(**theme) : std::nullopt;
  }
  QM_TRY_SET(lighting_trigger, read_choice(db, "lighting_trigger", LIGHTING_TRIGGERS, "launch"));
  QM_TRY_SET(big_screen_theme, read_choice(db, "big_screen_theme", BIG_SCREEN_THEMES, "grid"));
  s.default_machine_name = default_machine_name();
  QM_TRY_SET(lighting_sync_vividness, read_choice(db, "lighting_sync_vividness", LIGHTING_SYNC_VIVIDNESS, "balanced"));
  QM_TRY_SET(lighting_sync_capture, read_choice(db, "lighting_sync_capture", LIGHTING_SYNC_CAPTURES, "gpu"));
  QM_TRY_SET(lighting_sync_all, read_bool(db, "lighting_sync_all", false));
  QM_TRY_SET(lighting_board_rest, lighting_board_rest(db));
  QM_TRY_SET(lighting_govee_lights, lighting_govee_lights(db));
  QM_TRY_SET(lighting_govee_color, read_choice(db, "lighting_govee_color", LIGHTING_GOVEE_COLORS, "game"));
  QM_TRY_SET(friends_playing_scope, read_choice(db, "friends_playing_scope", FRIENDS_PLAYING_SCOPES, "group"));
  QM_TRY_SET(friends_playing_library_collapsed, read_bool(db, "friends_playing_library_collapsed", false));
  QM_TRY_SET(store_region, store_region(db));
#undef QM_TRY_SET
#undef QM_TRY_RAW
  return s;
}

Json to_json(const Settings& s) {
  Json j = Json::object();
  j["theme_accent"] = s.theme_accent;
  j["theme_background"] = s.theme_background;
  j["theme_background_overlay_opacity"] = s.theme_background_overlay_opacity;
  j["home_active_tab"] = s.home_active_tab;
  j["library_view_mode"] = s.library_view_mode;
  j["library_installed_filter"] = s.library_installed_filter;
  j["library_sort"] = s.library_sort;
  j["group_ownership_filter"] = s.group_ownership_filter;
  j["error_log_opt_out"] = s.error_log_opt_out;
  j["onboarding_completed"] = s.onboarding_completed;
  j["auto_update_check"] = s.auto_update_check;
  j["last_update_check_at"] = s.last_update_check_at ? Json(*s.last_update_check_at) : Json(nullptr);
  j["update_notifications"] = s.update_notifications;
  j["steam_direct_updates"] = s.steam_direct_updates;
  j["launch_at_login"] = s.launch_at_login;
  j["play_sync_enabled"] = s.play_sync_enabled;
  j["machine_name"] = opt_text(s.machine_name);
  j["default_machine_name"] = s.default_machine_name;
  j["big_screen_on_start"] = s.big_screen_on_start;
  j["big_screen_theme"] = s.big_screen_theme;
  j["ps_button_big_screen"] = s.ps_button_big_screen;
  j["game_mode_quit_on_play"] = s.game_mode_quit_on_play;
  j["big_screen_sound_volume"] = s.big_screen_sound_volume;
  j["big_screen_sound_set"] = s.big_screen_sound_set;
  j["big_screen_shelf_style"] = s.big_screen_shelf_style;
  j["remote_achievements"] = s.remote_achievements;
  j["lighting_enabled"] = s.lighting_enabled;
  j["lighting_sources"] = s.lighting_sources;
  j["lighting_default_theme"] = s.lighting_default_theme ? theme_json(*s.lighting_default_theme) : Json(nullptr);
  j["lighting_trigger"] = s.lighting_trigger;
  j["lighting_sync_vividness"] = s.lighting_sync_vividness;
  j["lighting_sync_capture"] = s.lighting_sync_capture;
  j["lighting_sync_all"] = s.lighting_sync_all;
  j["lighting_board_rest"] = opt_text(s.lighting_board_rest);
  j["lighting_govee_lights"] = s.lighting_govee_lights ? Json(*s.lighting_govee_lights) : Json(nullptr);
  j["lighting_govee_color"] = s.lighting_govee_color;
  j["friends_playing_scope"] = s.friends_playing_scope;
  j["friends_playing_library_collapsed"] = s.friends_playing_library_collapsed;
  j["store_region"] = opt_text(s.store_region);
  return j;
}

// ---- Validated write ----

std::expected<void, SettingsError> check_allowed_value(std::string_view key, std::string_view value,
                                                       std::span<const std::string_view> allowed) {
  for (auto word : allowed)
    if (word == value) return {};
  return std::unexpected(SettingsError::invalid_value(key, value));
}

std::expected<void, SettingsError> put_checked(db::Db& db, std::string_view key, std::string_view value) {
  const KeyRule* entry = nullptr;
  for (const auto& k : kKeyTable)
    if (k.key == key) entry = &k;
  if (!entry) return std::unexpected(SettingsError::unknown_key(key));
  if (entry->rule == Rule::Choice) {
    if (auto ok = check_allowed_value(key, value, entry->allowed); !ok) return ok;
  } else if (!passes(entry->rule, value)) {
    return std::unexpected(SettingsError::invalid_value(key, value));
  }
  if (auto r = put(db, key, value, clock::unix_now_secs()); !r) return db_fail(std::move(r.error()));
  return {};
}

}  // namespace qm::settings
