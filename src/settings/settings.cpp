/*
 * Moves the settings between rows of the `settings` table and typed values, steered by the key
 * list. Reading is lenient: a text that breaks its key's rule gives the default or none, and only
 * a database failure is an error. Writing is strict: `put_checked` refuses such a text before
 * `put` stores it, mostly with the same parsers the readers use. Single-key readers go through
 * `read`, one query each, while `load` collects its rows in one locked pass and fills the record
 * afterwards. The JSON writer and the TypeScript text expand the same list, so a new rule needs a
 * branch in each of these places.
 */
#include "settings/settings.hpp"

#include <unistd.h>

#include <array>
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

// Counts characters, not bytes. A longer name is refused on write, while a longer host name is cut
// to this length.
constexpr std::size_t kMachineNameMaxChars = 64;

// Lets functions with different result types share one return expression, since `std::unexpected`
// converts to whichever `std::expected` they return.
std::unexpected<SettingsError> db_fail(db::DbError e) { return std::unexpected(SettingsError::from_db(std::move(e))); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length must be exactly `n`; this is not a prefix test.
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
    // The slots follow from the group lengths: 8 digits put the first hyphen at index 8, and three
    // groups of 4 put the others at 13, 18 and 23. The last 12 digits fill 24 to 35, which makes
    // 36 characters.
    const bool hyphen_slot = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_slot ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

// The text forms of a UUID: simple, hyphenated, braced and URN.
bool is_uuid_text(std::string_view s) {
  if (is_hex_run(s, 32)) return true;
  if (is_hyphenated_uuid(s)) return true;
  // 38 is the 36 characters of the hyphenated form plus two braces, so the inner text starts at
  // index 1.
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
  // `from_chars` does not read a leading "+", so one is removed by hand. The next check then
  // refuses what that would let through: "" and "+" leave nothing, "++1" still has a plus, and
  // "+-0" would otherwise be read as minus zero and pass the range test.
  if (body.starts_with('+')) body.remove_prefix(1);
  if (body.empty() || body.front() == '+' || (text.starts_with('+') && body.front() == '-')) return std::nullopt;
  // Only digits, one sign, point and exponent characters; this keeps out the
  // words for infinity and not-a-number that the converter would read.
  for (char c : body)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) return std::nullopt;
  double x = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), x, std::chars_format::general);
  // The number must use up the whole text: "0.5.1" parses as 0.5 but stops before ".1" and is
  // refused. A value too large for a double, such as "1e999", arrives here as an error code.
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  // Both ends count as inside. "-0" passes too, because minus zero compares equal to 0.
  if (!std::isfinite(x) || !(x >= 0.0 && x <= 1.0)) return std::nullopt;
  return x;
}

// The stored keys of the description, in its order, for the one statement of `load`.
const std::string& load_sql() {
  // Built on the first call and kept for the life of the program, so each load hands
  // `prepare_cached` the identical text.
  static const std::string sql = [] {
    std::string out = "SELECT key, value FROM settings WHERE key IN (";
    bool first = true;
    for (const auto& k : KEYS) {
      // The host name is computed at load, so a row under that key would not be read.
      if (k.rule == Rule::HostName) continue;
      if (!first) out += ", ";
      first = false;
      out += '\'';
      out += k.name;  // names are fixed identifiers of the description
      out += '\'';
    }
    out += ")";
    return out;
  }();
  return sql;
}

// Sets `field` from the stored text when the text passes the field's rule;
// otherwise the field keeps its default.
template <Rule R>
void read_field(Field<R>& field, const std::optional<std::string>& text, std::span<const std::string_view> allowed) {
  // `if constexpr` compiles just the branch for R; the other assignments would not fit the field's
  // type. `allowed` matters only for Choice.
  if constexpr (R == Rule::HostName) {
    field = default_machine_name();
    return;
  } else {
    // No row, or one that `load` skipped as not text: the field stays at the default set by its
    // initializer.
    if (!text) return;
    const std::string& t = *text;
    if constexpr (R == Rule::Choice) {
      for (auto word : allowed)
        if (word == t) field = t;
    } else if constexpr (R == Rule::Bool) {
      if (auto b = read_opt_bool(t)) field = *b;
    } else if constexpr (R == Rule::Background) {
      if (is_valid_background(t)) field = t;
    } else if constexpr (R == Rule::UnitFloat) {
      if (auto x = parse_unit_float(t)) field = *x;
    } else if constexpr (R == Rule::Int) {
      // Unlike most branches, this assigns none when the parse fails, and Theme below does the
      // same. That equals the default for the present keys of both rules; a key of either rule
      // with another default would need the guarded form.
      field = parse_int_value(t);
    } else if constexpr (R == Rule::MachineName) {
      // The length is not checked here, only on write. A text of white space alone leaves the
      // field at none.
      if (auto trimmed = utf8::trim(t); !trimmed.empty()) field = std::string(trimmed);
    } else if constexpr (R == Rule::LightingSources) {
      if (auto list = parse_lighting_sources(t)) field = std::move(*list);
    } else if constexpr (R == Rule::Theme) {
      field = lighting::theme::parse_valid(t);
    } else if constexpr (R == Rule::BoardRest) {
      if (lighting::theme::parse_hex_color(t)) field = t;
    } else if constexpr (R == Rule::StringList) {
      if (auto list = lighting::json::parse_string_list(t)) field = std::move(*list);
    } else if constexpr (R == Rule::StoreRegion) {
      if (is_region_code(t)) field = t;
    }
  }
}

// R cannot be deduced from `Field<R>`, so callers name it. An optional field without a value
// becomes null rather than being left out, which is what the "| null" types in `typescript_type`
// promise the page.
template <Rule R>
Json field_json(const Field<R>& v) {
  if constexpr (R == Rule::Theme) {
    return v ? lighting::theme::to_json(*v) : Json(nullptr);
  } else if constexpr (R == Rule::Int || R == Rule::MachineName || R == Rule::BoardRest || R == Rule::StringList ||
                       R == Rule::StoreRegion) {
    return v ? Json(*v) : Json(nullptr);
  } else {
    return Json(v);
  }
}

// The write-side counterpart of `read_field`. For StoreRegion, BoardRest and Theme the empty text
// is accepted as well: it is stored as an empty row that reads back as none, which is how the page
// unsets them. Int has no such form, since `parse_int_value` refuses the empty text.
bool passes(Rule rule, std::string_view value) {
  switch (rule) {
    case Rule::Choice: return false;  // checked with the key's list by the caller
    case Rule::HostName: return false;  // computed, never stored
    case Rule::Bool: return value == "0" || value == "1";
    case Rule::Background: return is_valid_background(value);
    case Rule::UnitFloat: return parse_unit_float(value).has_value();
    case Rule::Int: return parse_int_value(value).has_value();
    // White space at the ends is not counted, so 64 letters with a space on each side pass and are
    // stored with the spaces; readers trim them again. An empty name passes and reads back as
    // unset.
    case Rule::MachineName: return detail::count_chars(utf8::trim(value)) <= kMachineNameMaxChars;
    case Rule::StoreRegion: return value.empty() || is_region_code(value);
    case Rule::BoardRest: return value.empty() || lighting::theme::parse_hex_color(value).has_value();
    case Rule::Theme: return value.empty() || lighting::theme::parse_valid(value).has_value();
    case Rule::LightingSources: return parse_lighting_sources(value).has_value();
    case Rule::StringList: return lighting::json::parse_string_list(value).has_value();
  }
  // Reached only for a value outside the enumeration, which is refused. The switch has no default
  // label, so compilers can warn when a new rule lacks a case.
  return false;
}

}  // namespace

// The views refer to string literals and stay valid after the error object is gone.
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
  // `conn` is declared before `st`, so the statement is destroyed first, while the connection is
  // still held.
  auto conn = db.lock();
  if (!conn) return db_fail(conn.error());
  auto st = (*conn)->prepare_cached("SELECT value FROM settings WHERE key = ?");
  if (!st) return db_fail(st.error());
  if (auto b = st->bind(1, key); !b) return db_fail(b.error());
  auto row = st->step();
  if (!row) return db_fail(row.error());
  // A value not stored as text fails every rule: it reads as no value.
  if (!*row || !st->col_is_text(0)) return std::optional<std::string>{};
  auto value = st->col_text(0);
  if (!value) return db_fail(value.error());
  return std::optional<std::string>{std::move(*value)};
}

// Checks neither key nor value; `put_checked` does that for the page. The conflict clause needs
// `key` to be unique in the table, and makes insert and replace one statement.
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
  // `def` replaces only a missing or unreadable value. With `def` true, a stored "0" still gives
  // false, while "yes" gives true.
  return read_opt_bool(std::move(*v)).value_or(def);
}

std::expected<std::string, SettingsError> read_choice(db::Db& db, std::string_view key,
                                                      std::span<const std::string_view> allowed,
                                                      std::string_view def) {
  auto v = read(db, key);
  if (!v) return std::unexpected(std::move(v.error()));
  // `*v` is the optional row and `**v` its text. The comparison is case-sensitive, so "Grid" falls
  // back to `def`, which is itself not checked against `allowed`.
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
  // Trailing text such as the "x" in "12x" leaves `end` short of the end, and 9223372036854775808,
  // one above the largest value, sets the error code. Leading white space fails as well, since
  // `from_chars` skips none.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

bool is_valid_background(std::string_view value) {
  if (value == "default") return true;
  constexpr std::string_view prefix = "custom:";
  if (!value.starts_with(prefix)) return false;
  std::string_view file = value.substr(prefix.size());
  // Splitting at the first dot is enough because no UUID form contains one. A second dot ends up
  // in the extension, as in "b.png", and is refused.
  auto dot = file.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view stem = file.substr(0, dot), ext = file.substr(dot + 1);
  if (!is_uuid_text(stem)) return false;
  // Compared exactly, so "PNG" in capitals is refused.
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "webp";
}

std::expected<std::optional<std::string>, SettingsError> machine_name(db::Db& db) {
  auto v = read(db, "machine_name");
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::optional<std::string>{};
  auto trimmed = utf8::trim(**v);
  // A name of white space alone counts as unset, matching the MachineName branch of `read_field`.
  if (trimmed.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(trimmed)};
}

std::string machine_name_from_host_name(std::string_view host_name) {
  // Without a NUL, `find` gives npos and the whole name is kept.
  host_name = host_name.substr(0, host_name.find('\0'));
  // Malformed bytes are replaced before trimming and cutting, so both work on well-formed text and
  // each such byte uses one of the 64 characters.
  const std::string text = detail::sanitize_utf8(host_name);
  const auto trimmed = utf8::trim(text);
  if (trimmed.empty()) return "This computer";
  std::string out;
  glue::push_first_chars(out, trimmed, kMachineNameMaxChars);
  return out;
}

std::string default_machine_name() {
  char buf[256] = {};
  // One byte is held back for the terminator, because POSIX leaves open whether a truncated name
  // gets one. On failure the empty name leads to "This computer".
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
  // One unknown name refuses the whole list; nothing is filtered out. For `lighting_sources` that
  // means a return to all five names.
  for (const auto& name : *list)
    if (lighting::source_from_name(name) == lighting::SOURCE_UNKNOWN) return std::nullopt;
  return std::move(*list);
}

std::expected<std::optional<std::string>, SettingsError> lighting_board_rest(db::Db& db) {
  auto v = read(db, "lighting_board_rest");
  if (!v) return std::unexpected(std::move(v.error()));
  // The parsed colour serves only as a test; the stored text is returned as written.
  if (*v && lighting::theme::parse_hex_color(**v)) return std::move(*v);
  return std::optional<std::string>{};
}

std::expected<std::optional<std::vector<std::string>>, SettingsError> lighting_govee_lights(db::Db& db) {
  auto v = read(db, "lighting_govee_lights");
  if (!v) return std::unexpected(std::move(v.error()));
  // Names are not checked here, and there is no fallback list: a missing or unparsable row gives
  // none.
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
  // The length test comes first and guards the indexing. "GB" passes, "gb" does not.
  return text.size() == 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'A' && text[1] <= 'Z';
}

// ---- Whole record ----

std::expected<Settings, SettingsError> load(db::Db& db) {
  // Slot i belongs to `KEYS[i]`. Slots without a usable row stay empty, the host name's among
  // them.
  std::array<std::optional<std::string>, std::size(KEYS)> stored;
  {
    auto conn = db.lock();
    if (!conn) return db_fail(conn.error());
    auto st = (*conn)->prepare_cached(load_sql());
    if (!st) return db_fail(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return db_fail(row.error());
      if (!*row) break;
      if (!st->col_is_text(0) || !st->col_is_text(1)) continue;  // fails every rule: the default
      auto key = st->col_text(0);
      if (!key) return db_fail(key.error());
      auto value = st->col_text(1);
      if (!value) return db_fail(value.error());
      // Names are unique, as they are also the members of `Settings`, so `value` is moved from at
      // most once.
      for (std::size_t i = 0; i < std::size(KEYS); ++i)
        if (KEYS[i].name == *key) stored[i] = std::move(*value);
    }
  }  // the record is built without the lock

  Settings s;
  // Counts along with the expansion below. The expansion and `KEYS` come from the same list, so
  // `stored[i]` is the text for the field being read. Every key must advance it, including the
  // computed host name, or all later fields would get their neighbour's text.
  std::size_t i = 0;
#define QM_SETTINGS_READ(name, rule, allowed, def, settable) \
  read_field<Rule::rule>(s.name, stored[i], allowed);        \
  ++i;
  QM_SETTINGS_KEYS(QM_SETTINGS_READ)
#undef QM_SETTINGS_READ
  return s;
}

Json to_json(const Settings& s) {
  Json j = Json::object();
// `#name` makes the member name identical to the field and the database key.
#define QM_SETTINGS_JSON(name, rule, allowed, def, settable) j[#name] = field_json<Rule::rule>(s.name);
  QM_SETTINGS_KEYS(QM_SETTINGS_JSON)
#undef QM_SETTINGS_JSON
  return j;
}

// ---- The page's types ----

std::string typescript_type(const KeyInfo& key) {
  // Must agree with what `field_json` writes for the same rule: the optional fields carry "|
  // null", the others never do.
  switch (key.rule) {
    case Rule::Choice: {
      std::string out;
      for (auto word : key.allowed) {
        // The separator goes before each word but the first, giving "list" | "covers" with the
        // quotes included. Words are not escaped, so they must not contain a quote or backslash.
        if (!out.empty()) out += " | ";
        out += '"';
        out += word;
        out += '"';
      }
      return out;
    }
    case Rule::Bool: return "boolean";
    case Rule::Background:
    case Rule::HostName: return "string";
    case Rule::UnitFloat: return "number";
    case Rule::Int: return "number | null";
    case Rule::MachineName:
    case Rule::BoardRest:
    case Rule::StoreRegion: return "string | null";
    case Rule::LightingSources: return "string[]";
    case Rule::Theme: return "LightingTheme | null";
    case Rule::StringList: return "string[] | null";
  }
  return "unknown";
}

std::string typescript_module() {
  std::string out =
      "// Generated from the settings description of the back end (src/settings/include/settings/keys.hpp);\n"
      "// the page contract test (tests/commands) fails when the two differ.\n"
      "import type { LightingTheme } from \"./lightingTheme\";\n"
      "\n"
      "// The settings record of `settings_get`.\n"
      "export interface Settings {\n";
  // Keys that are not settable are listed too, since the page reads them. Changing the list, a
  // type or even the spacing here changes the text the contract test compares.
  for (const auto& k : KEYS) {
    out += "  ";
    out += k.name;
    out += ": ";
    out += typescript_type(k);
    out += ";\n";
  }
  out += "}\n";
  return out;
}

// ---- Validated write ----

std::expected<void, SettingsError> check_allowed_value(std::string_view key, std::string_view value,
                                                       std::span<const std::string_view> allowed) {
  // An empty list refuses every value.
  for (auto word : allowed)
    if (word == value) return {};
  return std::unexpected(SettingsError::invalid_value(key, value));
}

std::expected<void, SettingsError> put_checked(db::Db& db, std::string_view key, std::string_view value) {
  const KeyInfo* entry = nullptr;
  for (const auto& k : KEYS)
    if (k.settable && k.name == key) entry = &k;
  if (!entry) return std::unexpected(SettingsError::unknown_key(key));
  // Choice is handled apart because `passes` receives only the rule, not the key's words.
  if (entry->rule == Rule::Choice) {
    if (auto ok = check_allowed_value(key, value, entry->allowed); !ok) return ok;
  } else if (!passes(entry->rule, value)) {
    return std::unexpected(SettingsError::invalid_value(key, value));
  }
  // The text is stored as given, not in a normalized form: "+5" for an integer key stays "+5" and
  // is parsed again at each read.
  if (auto r = put(db, key, value, clock::unix_now_secs()); !r) return db_fail(std::move(r.error()));
  return {};
}

}  // namespace qm::settings
