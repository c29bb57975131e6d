#pragma once
// The settings store: the key/value table `settings` (no cache), typed
// readers with defaults, the whole record the page reads (one statement) and
// the validated write behind the settings commands.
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
#include "settings/keys.hpp"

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

// The user-facing preferences plus the computed default machine name, in the
// order of their JSON form; the fields, their types and defaults come from
// the one description in settings/keys.hpp.
struct Settings {
#define QM_SETTINGS_FIELD(name, rule, allowed, def, settable) Field<Rule::rule> name = def;
  QM_SETTINGS_KEYS(QM_SETTINGS_FIELD)
#undef QM_SETTINGS_FIELD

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

// Reads the stored rows of every described key in one statement and builds
// the record from them; a failing read fails the load.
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
