/*
 * Checks the settings table at three levels: raw reads and writes by key, the validated write, and
 * the whole record loaded with a default for whatever is absent or malformed. Database tests share
 * a fixture that opens a new database in a temporary directory. The rule tests run tables of texts
 * through the validated write, then plant the same text with the unvalidated write and read it
 * back, so accepting and reading are checked separately. The last tests cover pure helpers that
 * need no database: allowed words, two-digit booleans, host names and character-wise copying.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "db/db.hpp"
#include "settings/glue.hpp"
#include "settings/settings.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
using settings::SettingsError;

namespace {

// GoogleTest builds a new fixture object for each test, so rows left behind or a poisoned lock in
// one test can't reach the next.
class SettingsStore : public ::testing::Test {
 protected:
  // Relies on dir_ being built before db_, which the declaration order of the two members ensures.
  SettingsStore() : db_(open_db(dir_)) {}

  // Static because it runs while the fixture is still under construction. It throws on failure
  // since the ASSERT macros need a function that returns void; GoogleTest reports the exception as
  // a failure of the test.
  static db::Db open_db(const test::TempDir& dir) {
    auto c = db::open(dir.path());
    if (!c) throw std::runtime_error(c.error().text());
    // The file is thrown away after the test; skip waiting for the disk.
    if (!c->exec("PRAGMA synchronous = OFF")) throw std::runtime_error("pragma");
    // The opened connection is moved into the Db, which from then on hands it out through lock().
    return db::Db(std::move(*c));
  }

  // Reads the stored text without applying any rule for the key. A failed read is recorded as a
  // test failure and then returned as nullopt, so the caller can go on but sees the same answer as
  // for an absent row.
  std::optional<std::string> raw(const std::string& key) {
    auto v = settings::read(db_, key);
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
  }

  // Goes around validation, which is how the tests plant texts that put_checked refuses. The
  // timestamp is always 1. A failing ASSERT here leaves only this helper, not the test that called
  // it.
  void store(const std::string& key, const std::string& value) { ASSERT_TRUE(settings::put(db_, key, value, 1)); }

  // Deletes the row directly in SQL, so that the key is truly absent and not just empty; several
  // rules treat the two differently. The lock is released on return, before the next settings call
  // needs it.
  void clear(const std::string& key) {
    auto c = db_.lock();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute("DELETE FROM settings WHERE key = ?", key));
  }

  // Loads the record, and on failure records the error code and returns a default-built Settings,
  // so later comparisons still have an object to work on.
  settings::Settings load() {
    auto s = settings::load(db_);
    EXPECT_TRUE(s) << (s ? "" : std::string(code(s.error())));
    return s ? *s : settings::Settings{};
  }

  // Writes `value` through the validated write and checks the answer; a
  // refused value must leave the stored row as it was.
  void expect_write(const std::string& key, const std::string& value, bool accepted) {
    // Adds the key and value to every failure message below, because the callers run through long
    // tables and the line alone would not identify the case.
    SCOPED_TRACE("key " + key + " value \"" + value + "\"");
    const std::string sentinel = "sentinel-before-write";
    // The sentinel differs from the tabled values. An accepted write that stored nothing and a
    // refused write that stored something are both caught by reading the row afterwards.
    store(key, sentinel);
    auto r = settings::put_checked(db_, key, value);
    if (accepted) {
      ASSERT_TRUE(r) << code(r.error());
      EXPECT_EQ(raw(key), value);
    } else {
      // The key must belong to the record: for others put_checked answers unknown_key, and this
      // branch would fail. The error must also carry back the key and the value as they were
      // passed in.
      ASSERT_FALSE(r);
      EXPECT_EQ(code(r.error()), "invalid_value");
      EXPECT_EQ(r.error().key, key);
      EXPECT_EQ(r.error().value, value);
      EXPECT_EQ(raw(key), sentinel);
    }
    // The row is gone after a successful run, so callers that want to test reading must store the
    // value again.
    clear(key);
  }

  // Order matters: dir_ is declared first, so it exists when db_ is opened inside it and is
  // destroyed only after db_ has been.
  test::TempDir dir_;
  db::Db db_;
};

// Appends the whole string n times, so a character of several bytes stays intact; the length tests
// depend on that. Zero or a negative n gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The value of a read that must succeed.
template <class T>
T ok(std::expected<T, SettingsError> r) {
  // Reports the error code on failure and then falls back to T{}, so T must be
  // default-constructible. The failure stays recorded even when the fallback happens to equal the
  // expected value.
  EXPECT_TRUE(r) << (r ? "" : std::string(code(r.error())));
  return r ? std::move(*r) : T{};
}

// Lower-case hyphenated form, 36 characters long. The background tests derive their other
// spellings and their broken ones from it.
const std::string kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

}  // namespace

// ---- Raw layer ----

TEST_F(SettingsStore, PutInsertsThenReplacesValueAndTimestamp) {
  // An absent row is a successful read that holds nullopt, not an error.
  EXPECT_EQ(raw("play_sync_last"), std::nullopt);
  ASSERT_TRUE(settings::put(db_, "play_sync_last", "a", 10));
  EXPECT_EQ(raw("play_sync_last"), "a");
  // The quote and the SQL text must come back unchanged, which shows that the value is handled as
  // data and not spliced into the statement.
  ASSERT_TRUE(settings::put(db_, "play_sync_last", "b'; DROP TABLE settings; --", 20));
  EXPECT_EQ(raw("play_sync_last"), "b'; DROP TABLE settings; --");
  // Taken after the last raw() call, since that helper needs the lock too and this one is held to
  // the end of the test.
  auto c = db_.lock();
  ASSERT_TRUE(c);
  // A count of 1 shows that the second put replaced the row instead of adding one, and the maximum
  // of 20 that it replaced the timestamp 10 as well.
  auto st = (*c)->prepare("SELECT COUNT(*), MAX(updated_at) FROM settings WHERE key = 'play_sync_last'");
  ASSERT_TRUE(st);
  ASSERT_EQ(st->step(), true);
  EXPECT_EQ(st->col_i64(0), 1);
  EXPECT_EQ(st->col_i64(1), 20);
}

TEST_F(SettingsStore, PoisonedLockFailsEveryAccessWithDbErrorButUnknownKeyIsCheckedFirst) {
  // Throwing while the guard is alive makes it unwind during an exception, and that poisons the
  // lock. The handler is empty because only the state left in db_ matters.
  try {
    auto g = db_.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto r = settings::read(db_, "theme_accent");
  ASSERT_FALSE(r);
  EXPECT_EQ(code(r.error()), "db_error");
  EXPECT_EQ(r.error().db.kind, db::DbError::Kind::Poisoned);
  auto p = settings::put(db_, "theme_accent", "sky", 1);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind, db::DbError::Kind::Poisoned);
  // Tests whether the result holds a value, not the boolean inside it: a successful read of false
  // would fail this line.
  EXPECT_FALSE(settings::read_bool(db_, "lighting_enabled", false));
  EXPECT_FALSE(settings::lighting_sources(db_));
  auto l = settings::load(db_);
  ASSERT_FALSE(l);
  EXPECT_EQ(code(l.error()), "db_error");
  auto w = settings::put_checked(db_, "theme_accent", "rose");
  ASSERT_FALSE(w);
  EXPECT_EQ(code(w.error()), "db_error");
  // Key and value are both checked before the database is touched. An unknown key or a word with
  // the wrong case therefore gets its own error even with the lock poisoned, while the valid write
  // above gets db_error.
  auto u = settings::put_checked(db_, "no_such_key", "x");
  ASSERT_FALSE(u);
  EXPECT_EQ(code(u.error()), "unknown_key");
  auto bad = settings::put_checked(db_, "theme_accent", "Sky");
  ASSERT_FALSE(bad);
  EXPECT_EQ(code(bad.error()), "invalid_value");
}

// A value stored as a BLOB fails its key's rule like malformed text: it
// reads as the default, and every other key still reads.
TEST_F(SettingsStore, StoredValueThatIsNotTextReadsAsTheDefault) {
  {
    // The inner block releases the lock before the settings calls below ask for it.
    auto c = db_.lock();
    ASSERT_TRUE(c);
    // There is no column list, so the statement depends on the column order of the table. The
    // library_sort row is ordinary text and must still load beside the BLOB rows.
    ASSERT_TRUE((*c)->exec("INSERT OR REPLACE INTO settings VALUES ('machine_name', x'fffe62696e', 1), "
                           "('theme_accent', x'726f7365', 1), ('update_notified', x'00', 1), "
                           "('library_sort', 'playtime', 1), (x'686f6d655f6163746976655f746162', 'group', 1)"));
  }
  // This local hides the fixture's raw() helper for the rest of the test. The outer result must
  // succeed while the optional inside is empty: a BLOB counts as no value, not as a database
  // error.
  auto raw = settings::read(db_, "theme_accent");
  ASSERT_TRUE(raw) << code(raw.error());
  EXPECT_EQ(*raw, std::nullopt);
  EXPECT_EQ(settings::read(db_, "update_notified").value(), std::nullopt);
  // With true as the default, the answer can only be the fallback and not a false derived from the
  // stored byte.
  EXPECT_EQ(settings::read_bool(db_, "update_notified", true).value(), true);
  EXPECT_EQ(settings::machine_name(db_).value(), std::nullopt);
  auto s = settings::load(db_);
  ASSERT_TRUE(s) << code(s.error());
  EXPECT_EQ(s->theme_accent, "sky");
  EXPECT_EQ(s->machine_name, std::nullopt);
  EXPECT_EQ(s->library_sort, "playtime");
  EXPECT_EQ(s->home_active_tab, "library");  // a key stored as a BLOB is no key of the record
  // Writing the key again replaces the value.
  ASSERT_TRUE(settings::put_checked(db_, "machine_name", "Den"));
  EXPECT_EQ(settings::load(db_)->machine_name, "Den");
}

// ---- The record ----

TEST_F(SettingsStore, EmptyTableLoadsTheDefaults) {
  auto s = load();
  // HOST only holds the place of its field. The real name depends on the machine that runs the
  // test and is filled in below.
  Json want = Json::parse(R"({
    "theme_accent": "sky", "theme_background": "default", "theme_background_overlay_opacity": 0.25,
    "home_active_tab": "library", "library_view_mode": "list", "library_installed_filter": "all",
    "library_sort": "name", "group_ownership_filter": "all", "error_log_opt_out": false,
    "onboarding_completed": false, "auto_update_check": true, "last_update_check_at": null,
    "update_notifications": true, "steam_direct_updates": false, "launch_at_login": false,
    "play_sync_enabled": true, "machine_name": null, "default_machine_name": "HOST",
    "big_screen_on_start": false, "big_screen_theme": "grid", "ps_button_big_screen": false,
    "game_mode_quit_on_play": true, "big_screen_sound_volume": "60", "big_screen_sound_set": "wood",
    "big_screen_shelf_style": "metal", "remote_achievements": true, "lighting_enabled": false,
    "lighting_sources": ["icue", "aura", "chroma", "govee", "dualsense"], "lighting_default_theme": null,
    "lighting_trigger": "launch", "lighting_sync_vividness": "balanced", "lighting_sync_capture": "gpu",
    "lighting_sync_all": false, "lighting_board_rest": null, "lighting_govee_lights": null,
    "lighting_govee_color": "game", "friends_playing_scope": "group",
    "friends_playing_library_collapsed": false, "store_region": null
  })");
  want["default_machine_name"] = settings::default_machine_name();
  EXPECT_EQ(dump_json(settings::to_json(s)), dump_json(want));
  // A default-built Settings must agree with what an empty table loads. The one difference is
  // default_machine_name, which load() fills in, so it is set by hand before comparing.
  settings::Settings defaults;
  defaults.default_machine_name = settings::default_machine_name();
  EXPECT_EQ(s, defaults);
}

TEST_F(SettingsStore, FullTableLoadsEveryStoredValueInFieldOrder) {
  // Each value differs from its default, so a key that load() ignored would show up in the
  // comparison. Two texts change on the way: the machine name loses its outer blanks, and the
  // theme loses its speed member and comes out with its fields in a fixed order.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"theme_accent", "rose"},
      {"theme_background", "custom:" + kUuid + ".webp"},
      {"theme_background_overlay_opacity", "0.5"},
      {"home_active_tab", "stats"},
      {"library_view_mode", "covers"},
      {"library_installed_filter", "not_installed"},
      {"library_sort", "playtime"},
      {"group_ownership_filter", "some"},
      {"error_log_opt_out", "1"},
      {"onboarding_completed", "1"},
      {"auto_update_check", "0"},
      {"last_update_check_at", "1700000000"},
      {"update_notifications", "0"},
      {"steam_direct_updates", "1"},
      {"launch_at_login", "1"},
      {"play_sync_enabled", "0"},
      {"machine_name", "  Den PC\t"},
      {"big_screen_on_start", "1"},
      {"big_screen_theme", "bookshelf"},
      {"ps_button_big_screen", "1"},
      {"game_mode_quit_on_play", "0"},
      {"big_screen_sound_volume", "0"},
      {"big_screen_sound_set", "air"},
      {"big_screen_shelf_style", "neon"},
      {"remote_achievements", "0"},
      {"lighting_enabled", "1"},
      {"lighting_sources", R"(["govee","icue"])"},
      {"lighting_default_theme",
       R"({"speed":3,"vividness":"vivid","brightness":80,"colors":["#FF0000","#00ff00"],"effect":"sync"})"},
      {"lighting_trigger", "big_screen"},
      {"lighting_sync_vividness", "vivid"},
      {"lighting_sync_capture", "grid"},
      {"lighting_sync_all", "1"},
      {"lighting_board_rest", "#0A0b0C"},
      {"lighting_govee_lights", R"(["AA:BB","CC:DD"])"},
      {"lighting_govee_color", "wallpaper"},
      {"friends_playing_scope", "friends"},
      {"friends_playing_library_collapsed", "1"},
      {"store_region", "GB"},
  };
  // Uses the unvalidated write, because put_checked refuses steam_direct_updates as unknown
  // although load() reads it.
  for (const auto& [k, v] : rows) store(k, v);
  Json want = Json::parse(R"({
    "theme_accent": "rose", "theme_background": "custom:0f8fad5b-d9cb-469f-a165-70867728950e.webp",
    "theme_background_overlay_opacity": 0.5, "home_active_tab": "stats", "library_view_mode": "covers",
    "library_installed_filter": "not_installed", "library_sort": "playtime", "group_ownership_filter": "some",
    "error_log_opt_out": true, "onboarding_completed": true, "auto_update_check": false,
    "last_update_check_at": 1700000000, "update_notifications": false, "steam_direct_updates": true,
    "launch_at_login": true, "play_sync_enabled": false, "machine_name": "Den PC", "default_machine_name": "HOST",
    "big_screen_on_start": true, "big_screen_theme": "bookshelf", "ps_button_big_screen": true,
    "game_mode_quit_on_play": false, "big_screen_sound_volume": "0", "big_screen_sound_set": "air",
    "big_screen_shelf_style": "neon", "remote_achievements": false, "lighting_enabled": true,
    "lighting_sources": ["govee", "icue"],
    "lighting_default_theme": {"effect": "sync", "colors": ["#FF0000", "#00ff00"], "brightness": 80, "vividness": "vivid"},
    "lighting_trigger": "big_screen", "lighting_sync_vividness": "vivid", "lighting_sync_capture": "grid",
    "lighting_sync_all": true, "lighting_board_rest": "#0A0b0C", "lighting_govee_lights": ["AA:BB", "CC:DD"],
    "lighting_govee_color": "wallpaper", "friends_playing_scope": "friends",
    "friends_playing_library_collapsed": true, "store_region": "GB"
  })");
  want["default_machine_name"] = settings::default_machine_name();
  EXPECT_EQ(dump_json(settings::to_json(load())), dump_json(want));
}

TEST_F(SettingsStore, ThreeStateBooleansReadByTheirOwnRule) {
  // The stored text has three states: on, off and unset. Anything but exactly 1 or 0 counts as
  // unset, and then the first two fields fall back to false and the last two to true. The text
  // "true" therefore leaves error_log_opt_out off and auto_update_check on.
  struct Case {
    std::optional<std::string> stored;
    bool opt_out, onboarded, auto_check, notifications;
  };
  const Case cases[] = {
      {std::nullopt, false, false, true, true},
      {"1", true, true, true, true},
      {"0", false, false, false, false},
      {"true", false, false, true, true},
      {"", false, false, true, true},
      {" 1", false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<none>"));
    // All four rows are set or removed for each case, because those of the previous case are still
    // in the table.
    for (const char* k : {"error_log_opt_out", "onboarding_completed", "auto_update_check", "update_notifications"}) {
      if (c.stored) store(k, *c.stored);
      else clear(k);
    }
    auto s = load();
    EXPECT_EQ(s.error_log_opt_out, c.opt_out);
    EXPECT_EQ(s.onboarding_completed, c.onboarded);
    EXPECT_EQ(s.auto_update_check, c.auto_check);
    EXPECT_EQ(s.update_notifications, c.notifications);
  }
}

// ---- One table per value rule: what the write accepts, and what a stored text reads as ----

TEST_F(SettingsStore, ChoiceRule) {
  // Each entry holds the key, its allowed words and the default. The default is spelled out here
  // and handed to read_choice, so these reads don't prove what load() falls back to.
  const std::vector<std::tuple<std::string, std::span<const std::string_view>, std::string>> keys = {
      {"theme_accent", settings::THEME_ACCENTS, "sky"},
      {"home_active_tab", settings::HOME_TABS, "library"},
      {"library_view_mode", settings::LIBRARY_VIEW_MODES, "list"},
      {"library_installed_filter", settings::LIBRARY_INSTALLED_FILTERS, "all"},
      {"library_sort", settings::LIBRARY_SORTS, "name"},
      {"group_ownership_filter", settings::GROUP_OWNERSHIP_FILTERS, "all"},
      {"big_screen_theme", settings::BIG_SCREEN_THEMES, "grid"},
      {"big_screen_sound_volume", settings::BIG_SCREEN_SOUND_VOLUMES, "60"},
      {"big_screen_sound_set", settings::BIG_SCREEN_SOUND_SETS, "wood"},
      {"big_screen_shelf_style", settings::BIG_SCREEN_SHELF_STYLES, "metal"},
      {"lighting_trigger", settings::LIGHTING_TRIGGERS, "launch"},
      {"lighting_sync_vividness", settings::LIGHTING_SYNC_VIVIDNESS, "balanced"},
      {"lighting_sync_capture", settings::LIGHTING_SYNC_CAPTURES, "gpu"},
      {"lighting_govee_color", settings::LIGHTING_GOVEE_COLORS, "game"},
      {"friends_playing_scope", settings::FRIENDS_PLAYING_SCOPES, "group"},
  };
  for (const auto& [key, allowed, def] : keys) {
    for (auto word : allowed) {
      expect_write(key, std::string(word), true);
      // Stored again because expect_write removes the row when it is done.
      store(key, std::string(word));
      EXPECT_EQ(ok(settings::read_choice(db_, key, allowed, def)), std::string(word));
    }
    // Needs a non-empty word list. The first word is bent into near misses: a blank on either side
    // and a capital letter, so matching must be exact.
    std::string first(allowed[0]);
    std::string capital = first;
    capital[0] = static_cast<char>(std::toupper(capital[0]));
    std::vector<std::string> refused_values{" " + first, first + " ", std::string(), std::string("banana")};
    // A word that starts with a digit, such as 60, is unchanged by toupper. It would still be an
    // allowed word, so it must not join the refused ones.
    if (capital != first) refused_values.push_back(capital);
    for (const std::string& refused : refused_values) {
      expect_write(key, refused, false);
      store(key, refused);
      EXPECT_EQ(ok(settings::read_choice(db_, key, allowed, def)), def) << key << " \"" << refused << "\"";
    }
    // The absent row is tried separately from the stored but refused texts; both must end in the
    // default.
    clear(key);
    EXPECT_EQ(ok(settings::read_choice(db_, key, allowed, def)), def);
  }
  // The same words through the record.
  store("theme_accent", "Sky");
  // Here the default comes from load() itself and not from an argument.
  EXPECT_EQ(load().theme_accent, "sky");
  store("theme_accent", "amber");
  EXPECT_EQ(load().theme_accent, "amber");
}

TEST_F(SettingsStore, BooleanRule) {
  // steam_direct_updates is left out although the record loads it as a boolean, because the
  // validated write doesn't know that key.
  const char* keys[] = {"error_log_opt_out",    "onboarding_completed", "auto_update_check",
                        "update_notifications", "launch_at_login",      "play_sync_enabled",
                        "big_screen_on_start",  "ps_button_big_screen", "game_mode_quit_on_play",
                        "remote_achievements",  "lighting_enabled",     "lighting_sync_all",
                        "friends_playing_library_collapsed"};
  struct Case {
    const char* value;
    bool accepted;
    std::optional<bool> reads;  // none: the default
  };
  const Case cases[] = {{"1", true, true},         {"0", true, false},       {"true", false, std::nullopt},
                        {"false", false, std::nullopt}, {"", false, std::nullopt}, {" 1", false, std::nullopt},
                        {"01", false, std::nullopt},    {"2", false, std::nullopt}, {"1\n", false, std::nullopt}};
  for (const char* key : keys)
    for (const auto& c : cases) {
      expect_write(key, c.value, c.accepted);
      store(key, c.value);
      // Trying both defaults tells a fallback from a fixed answer: "2" must give false and then
      // true, while "0" must give false both times.
      for (bool def : {false, true}) EXPECT_EQ(ok(settings::read_bool(db_, key, def)), c.reads.value_or(def)) << key;
      clear(key);
    }
  EXPECT_EQ(ok(settings::read_bool(db_, "lighting_enabled", true)), true);
}

TEST_F(SettingsStore, FloatRule) {
  struct Case {
    const char* value;
    bool accepted;
    double reads;
  };
  // A number is accepted from 0 to 1 with both ends included, and anything else reads as the
  // default 0.25. One leading plus and an exponent are fine; hexadecimal, a decimal comma, outer
  // blanks and the overflowing 1e400 are not. For "0.25" the value read equals the default, so
  // only the accepted column shows that it is valid.
  const Case cases[] = {
      {"0", true, 0.0},      {"0.5", true, 0.5},     {"1", true, 1.0},      {"1.0", true, 1.0},
      {"0.25", true, 0.25},  {"5e-1", true, 0.5},    {".75", true, 0.75},   {"+0.5", true, 0.5},
      {"1.5", false, 0.25},  {"-0.1", false, 0.25},  {"NaN", false, 0.25},  {"nan", false, 0.25},
      {"inf", false, 0.25},  {"infinity", false, 0.25}, {"abc", false, 0.25}, {" 0.5", false, 0.25},
      {"0.5 ", false, 0.25}, {"", false, 0.25},      {"+-0.5", false, 0.25}, {"++0.5", false, 0.25},
      {"0x1p-1", false, 0.25}, {"1e400", false, 0.25}, {"0,5", false, 0.25},
  };
  for (const auto& c : cases) {
    expect_write("theme_background_overlay_opacity", c.value, c.accepted);
    store("theme_background_overlay_opacity", c.value);
    // Exact comparison of doubles works because the expected values, such as 0.25, 0.5 and 0.75,
    // have exact binary forms.
    EXPECT_EQ(load().theme_background_overlay_opacity, c.reads) << c.value;
  }
}

TEST_F(SettingsStore, IntegerRule) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> reads;  // accepted exactly when it reads
  };
  // Covers both ends of the 64-bit range and the first number past the upper one, which must be
  // refused and not wrapped or clamped. A single sign and leading zeros are allowed, so "007"
  // reads as 7, but a sign alone, two signs or a blank are not.
  const Case cases[] = {
      {"1700000000", 1700000000},
      {"-5", -5},
      {"+7", 7},
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"1.0", std::nullopt},
      {"--1", std::nullopt},
      {"+-1", std::nullopt},
      {"-+1", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) {
    // The parser, the validated write and the loaded record must agree on each text. If one of
    // them becomes stricter or looser than the others, this loop shows it.
    EXPECT_EQ(settings::parse_int_value(c.value), c.reads) << c.value;
    expect_write("last_update_check_at", c.value, c.reads.has_value());
    store("last_update_check_at", c.value);
    EXPECT_EQ(load().last_update_check_at, c.reads) << c.value;
  }
  // An absent text passes through as no number.
  EXPECT_EQ(settings::read_opt_int(std::nullopt), std::nullopt);
}

TEST_F(SettingsStore, BackgroundRule) {
  // The same UUID in two other spellings: in capitals, and as 32 digits without hyphens.
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::string simple = "0f8fad5bd9cb469fa16570867728950e";
  struct Case {
    std::string value;
    bool valid;
  };
  // Valid is the exact word default, or custom: followed by a UUID and one lower-case extension.
  // The UUID may be hyphenated in either case, bare digits, in braces, or after urn:uuid: in
  // either case. Braces and the urn prefix go only with the hyphenated form. A path part before
  // the UUID or a second extension is refused.
  const std::vector<Case> cases = {
      {"default", true},
      {"custom:" + kUuid + ".webp", true},
      {"custom:" + kUuid + ".png", true},
      {"custom:" + kUuid + ".jpg", true},
      {"custom:" + kUuid + ".jpeg", true},
      {"custom:" + upper + ".png", true},
      {"custom:" + simple + ".png", true},
      {"custom:{" + kUuid + "}.png", true},
      {"custom:urn:uuid:" + kUuid + ".png", true},
      {"custom:URN:Uuid:" + kUuid + ".png", true},
      {"custom:" + kUuid + ".WEBP", false},
      {"custom:" + kUuid + ".gif", false},
      {"custom:" + kUuid, false},
      {"custom:" + kUuid + ".", false},
      {"custom:" + kUuid + ".x.png", false},
      {"custom:" + kUuid + ".png.png", false},
      {"custom:not-a-uuid.png", false},
      {"custom:" + kUuid.substr(1) + ".png", false},
      {"custom:" + simple + "0.png", false},
      {"custom:{" + kUuid + ".png", false},
      {"custom:{" + simple + "}.png", false},
      {"custom:urn:uuid:" + simple + ".png", false},
      {"custom:../" + kUuid + ".png", false},
      {"custom:.png", false},
      {"custom:", false},
      {"Custom:" + kUuid + ".png", false},
      {"Default", false},
      {" default", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings::is_valid_background(c.value), c.valid) << c.value;
    expect_write("theme_background", c.value, c.valid);
    store("theme_background", c.value);
    // A valid value comes back exactly as written, capitals and braces included; nothing is
    // normalised. An invalid one reads as default.
    EXPECT_EQ(load().theme_background, c.valid ? c.value : "default") << c.value;
  }
}

TEST_F(SettingsStore, MachineNameRule) {
  struct Case {
    std::string value;
    bool accepted;
    std::optional<std::string> reads;
  };
  // One character but two bytes in UTF-8, which lets the length cases tell characters from bytes.
  const std::string e_acute = "\u00e9";
  // The limit is 64 characters counted after trimming: 64 letters between four blanks pass, and so
  // do 64 emoji at 256 bytes. Trimming covers Unicode blanks at the ends but keeps the no-break
  // space inside a name. A blank name is accepted and reads as none. The limit binds only the
  // write, so 65 stored characters still read in full.
  const std::vector<Case> cases = {
      {"Den PC", true, "Den PC"},
      {"  Den PC \t\n", true, "Den PC"},
      {"\u3000Den\u00a0PC\u2003", true, "Den\u00a0PC"},
      {"", true, std::nullopt},
      {"   ", true, std::nullopt},
      {"\u2028\u00a0", true, std::nullopt},
      {repeat("a", 64), true, repeat("a", 64)},
      {"  " + repeat("a", 64) + "  ", true, repeat("a", 64)},
      {repeat(e_acute, 64), true, repeat(e_acute, 64)},
      {repeat("\U0001F600", 64), true, repeat("\U0001F600", 64)},
      {repeat("a", 65), false, repeat("a", 65)},
      {repeat(e_acute, 65), false, repeat(e_acute, 65)},
  };
  for (const auto& c : cases) {
    // Also shows that the write keeps the outer blanks, since the raw row must equal the input;
    // trimming happens on reading.
    expect_write("machine_name", c.value, c.accepted);
    store("machine_name", c.value);
    EXPECT_EQ(ok(settings::machine_name(db_)), c.reads);
    EXPECT_EQ(load().machine_name, c.reads);
  }
}

TEST_F(SettingsStore, StoreRegionRule) {
  struct Case {
    const char* value;
    bool accepted;
    bool retained;
  };
  // A region is exactly two capital letters from A to Z. The empty text is the exception: it may
  // be written but reads as no region. The last case is two characters but three bytes, and is
  // refused.
  const Case cases[] = {{"US", true, true},   {"GB", true, true},   {"", true, false},    {"us", false, false},
                        {"Us", false, false}, {"USA", false, false}, {"U", false, false},  {"U1", false, false},
                        {" US", false, false}, {"\xc3\x9c" "S", false, false}};
  for (const auto& c : cases) {
    // is_region_code follows the retained column, not the accepted one: it is false for the empty
    // text, so the write must allow that case separately.
    EXPECT_EQ(settings::is_region_code(c.value), c.retained) << c.value;
    expect_write("store_region", c.value, c.accepted);
    store("store_region", c.value);
    EXPECT_EQ(ok(settings::store_region(db_)), c.retained ? std::optional<std::string>(c.value) : std::nullopt);
  }
}

TEST_F(SettingsStore, BoardRestColourRule) {
  struct Case {
    const char* value;
    bool accepted;
    bool retained;
  };
  // A colour is a hash sign and six hex digits in either case, returned as written without
  // changing the case. The empty text is accepted and reads as none, which gives a way to unset
  // the colour through the validated write; the three-digit short form is refused.
  const Case cases[] = {{"#a1b2c3", true, true},    {"#A1B2C3", true, true},    {"", true, false},
                        {"a1b2c3", false, false},   {"#a1b2c", false, false},   {"#a1b2c3d", false, false},
                        {"#a1b2cg", false, false},  {" #a1b2c3", false, false}, {"#abc", false, false}};
  for (const auto& c : cases) {
    expect_write("lighting_board_rest", c.value, c.accepted);
    store("lighting_board_rest", c.value);
    EXPECT_EQ(ok(settings::lighting_board_rest(db_)), c.retained ? std::optional<std::string>(c.value) : std::nullopt)
        << c.value;
  }
}

TEST_F(SettingsStore, DefaultThemeRule) {
  const std::string valid = R"({"effect":"static","colors":["#7c3aed"],"brightness":100})";
  struct Case {
    std::string value;
    bool accepted;
    bool reads_theme;
  };
  // Brightness stops at 100, so 101 is refused. So is 256, which would turn into a valid 0 if it
  // were cut to eight bits. Blanks around the JSON are fine but other trailing text is not, the
  // effect name is case-sensitive and at least one colour is needed. The JSON null is refused,
  // while the empty text is accepted as no theme.
  const std::vector<Case> cases = {
      {valid, true, true},
      {"  " + valid + "\n", true, true},
      {"", true, false},
      {R"({"effect":"static","colors":["#7c3aed"],"brightness":101})", false, false},
      {R"({"effect":"static","colors":[],"brightness":100})", false, false},
      {R"({"effect":"Static","colors":["#7c3aed"],"brightness":100})", false, false},
      {R"({"effect":"static","colors":["#7c3aed"],"brightness":256})", false, false},
      {valid + "x", false, false},
      {"null", false, false},
  };
  for (const auto& c : cases) {
    expect_write("lighting_default_theme", c.value, c.accepted);
    store("lighting_default_theme", c.value);
    auto theme = load().lighting_default_theme;
    EXPECT_EQ(theme.has_value(), c.reads_theme) << c.value;
    if (theme) {
      // The stored text has no vividness, and the theme must say so with nullopt instead of a
      // filled-in value.
      EXPECT_EQ(*theme, (lighting::Theme{lighting::Effect::Static, {"#7c3aed"}, 100, std::nullopt}));
    }
  }
}

TEST_F(SettingsStore, LightingSourcesRule) {
  using List = std::vector<std::string>;
  // The default list in its default order; an absent or refused value reads as this.
  const List all{"icue", "aura", "chroma", "govee", "dualsense"};
  struct Case {
    const char* value;
    bool accepted;
    List reads;
  };
  // Order and duplicates are kept as stored, and an empty list stays empty instead of turning into
  // the default. One bad element spoils the whole list: ["icue",1] reads as all five sources, not
  // as icue alone.
  const Case cases[] = {
      {"[]", true, {}},
      {R"(["icue","icue"])", true, {"icue", "icue"}},
      {R"(["dualsense","aura"])", true, {"dualsense", "aura"}},
      {R"(["icue","aura","chroma","govee","dualsense"])", true, all},
      {R"(["ICUE"])", false, all},
      {R"(["icue",1])", false, all},
      {R"([1])", false, all},
      {"icue", false, all},
      {R"(["hue"])", false, all},
      {"", false, all},
      {"null", false, all},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings::parse_lighting_sources(c.value).has_value(), c.accepted) << c.value;
    expect_write("lighting_sources", c.value, c.accepted);
    store("lighting_sources", c.value);
    EXPECT_EQ(ok(settings::lighting_sources(db_)), c.reads) << c.value;
  }
  clear("lighting_sources");
  EXPECT_EQ(ok(settings::lighting_sources(db_)), all);
}

TEST_F(SettingsStore, GoveeLightsListRule) {
  using List = std::vector<std::string>;
  struct Case {
    const char* value;
    std::optional<List> reads;  // accepted exactly when it reads
  };
  // Only the shape is checked, an array of strings, so duplicates and even an empty string stay in
  // the list. An empty array reads as an empty list, which is different from none.
  const Case cases[] = {
      {"[]", List{}},
      {R"(["AA:BB:CC", "AA:BB:CC", ""])", List{"AA:BB:CC", "AA:BB:CC", ""}},
      {"", std::nullopt},
      {"null", std::nullopt},
      {R"(["a",1])", std::nullopt},
      {R"({"a":"b"})", std::nullopt},
      {R"(["a"] x)", std::nullopt},
  };
  for (const auto& c : cases) {
    expect_write("lighting_govee_lights", c.value, c.reads.has_value());
    store("lighting_govee_lights", c.value);
    EXPECT_EQ(ok(settings::lighting_govee_lights(db_)), c.reads) << c.value;
  }
  // An absent row gives none here, whereas lighting_sources falls back to a full list.
  clear("lighting_govee_lights");
  EXPECT_EQ(ok(settings::lighting_govee_lights(db_)), std::nullopt);
}

TEST_F(SettingsStore, KeysOutsideTheRecordAreUnknownWhateverTheValue) {
  // The first two names are fields of the loaded record and still can't be written this way. The
  // last ones show that keys are matched exactly: an empty key, a capital letter or a trailing
  // blank makes a key unknown.
  for (const char* key : {"steam_direct_updates", "default_machine_name", "remote_enabled", "play_sync_last",
                          "update_notified", "lighting_known_devices", "refetch_metadata_for_tags", "",
                          "Theme_accent", "theme_accent "}) {
    // The row is compared with what was there before, so the test doesn't assume that it was
    // absent.
    const auto before = raw(key);
    for (const char* value : {"1", "not valid for anything"}) {
      auto r = settings::put_checked(db_, key, value);
      ASSERT_FALSE(r) << key;
      EXPECT_EQ(code(r.error()), "unknown_key");
      EXPECT_EQ(r.error().key, key);
    }
    EXPECT_EQ(raw(key), before) << key;
  }
}

TEST_F(SettingsStore, ValidatedWriteStoresTheTextUnchangedWithTheCurrentTime) {
  // The two clock readings bracket the write. The bounds are inclusive because all three times can
  // fall within the same second.
  const auto before = clock::unix_now_secs();
  ASSERT_TRUE(settings::put_checked(db_, "machine_name", "  Den PC  "));
  const auto after = clock::unix_now_secs();
  EXPECT_EQ(raw("machine_name"), "  Den PC  ");
  auto c = db_.lock();
  ASSERT_TRUE(c);
  auto st = (*c)->prepare("SELECT updated_at FROM settings WHERE key = 'machine_name'");
  ASSERT_TRUE(st);
  ASSERT_EQ(st->step(), true);
  auto at = st->col_i64(0);
  ASSERT_TRUE(at);
  EXPECT_GE(*at, before);
  EXPECT_LE(*at, after);
}

TEST(CheckAllowedValue, RefusesWithCopiesOfKeyAndValue) {
  // No database is involved and the key is only carried into the error, so it need not name a real
  // setting.
  EXPECT_TRUE(settings::check_allowed_value("k", "b", settings::LIGHTING_TRIGGERS).has_value() == false);
  EXPECT_TRUE(settings::check_allowed_value("k", "launch", settings::LIGHTING_TRIGGERS));
  auto r = settings::check_allowed_value("lighting_trigger", "Launch", settings::LIGHTING_TRIGGERS);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SettingsError::Kind::InvalidValue);
  EXPECT_EQ(r.error().key, "lighting_trigger");
  EXPECT_EQ(r.error().value, "Launch");
}

TEST(ReadOptBool, OnlyTheTwoDigits) {
  EXPECT_EQ(settings::read_opt_bool("1"), true);
  EXPECT_EQ(settings::read_opt_bool("0"), false);
  // The blank after the 1 matters: the text isn't trimmed before it is compared.
  for (const char* other : {"", "true", "false", "1 ", "yes"}) EXPECT_EQ(settings::read_opt_bool(other), std::nullopt);
  EXPECT_EQ(settings::read_opt_bool(std::nullopt), std::nullopt);
}

// ---- Default machine name ----

TEST(DefaultMachineName, FromTheHostName) {
  struct Case {
    std::string host;
    std::string want;
  };
  // The name is trimmed, cut to 64 characters and replaced by a fixed text if nothing is left: 70
  // two-byte letters become 64 letters, or 128 bytes. The explicit length 8 keeps the zero byte
  // inside the string, where the name must end, and an invalid byte becomes U+FFFD.
  const std::vector<Case> cases = {
      {"den-pc", "den-pc"},
      {"  den-pc\t", "den-pc"},
      {"", "This computer"},
      {" \t ", "This computer"},
      {"\u3000", "This computer"},
      {repeat("h", 70), repeat("h", 64)},
      {repeat("\u00e9", 70), repeat("\u00e9", 64)},
      {std::string("den\0junk", 8), "den"},
      {"den\xff" "pc", "den\uFFFDpc"},
  };
  for (const auto& c : cases) EXPECT_EQ(settings::machine_name_from_host_name(c.host), c.want) << c.host;

  // The buffer is zeroed and its last byte is withheld from gethostname, so the text is terminated
  // even if a long name is cut off.
  char buf[256] = {};
  ASSERT_EQ(gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(settings::default_machine_name(), settings::machine_name_from_host_name(buf));
}

TEST(PushFirstChars, CountsCharactersNotBytes) {
  struct Case {
    std::string src;
    std::size_t n;
    std::string want;
  };
  // Zero copies nothing and a count past the end copies everything. In the cut-off sequence each
  // of the two stray bytes counts as one character and becomes its own U+FFFD, so with the a they
  // use up the count of 3.
  const std::vector<Case> cases = {
      {"abc", 2, "xab"},
      {"abc", 0, "x"},
      {"abc", 10, "xabc"},
      {"\u00e9\u00e9\u00e9", 2, "x\u00e9\u00e9"},
      {"\U0001F600\U0001F600", 1, "x\U0001F600"},
      {"a\xe2\x82", 3, "xa\uFFFD\uFFFD"},
      {"", 5, "x"},
  };
  for (const auto& c : cases) {
    // Starts non-empty to show that the function appends to the target and doesn't overwrite it.
    std::string dest = "x";
    glue::push_first_chars(dest, c.src, c.n);
    EXPECT_EQ(dest, c.want) << c.src;
  }
}
