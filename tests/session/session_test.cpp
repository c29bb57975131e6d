/*
 * Calls the session, tray, sign-out and Steam command bodies directly, without the dispatcher, and
 * checks both their answers and what they leave behind. The fixture puts a real database in a
 * temporary folder, an in-memory credential store behind key_store and a fake shell under the
 * AppHandle. The key_store backend, its cache and the Steam root override are shared by the whole
 * process, so they are set before a command runs and put back afterwards. Failures are provoked by
 * dropping tables, by setting an error on the store or by planting a link, and the captured log
 * then shows which code was recorded under which module.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/identity.hpp"
#include "db/db.hpp"
#include "key_store/key_store.hpp"
#include "launch/fixture.hpp"
#include "platform/os.hpp"
#include "platform/secret_service.hpp"
#include "session/commands.hpp"
#include "settings/settings.hpp"
#include "steam_cdp/marker.hpp"
#include "steam_local/install.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
using namespace qm::commands;
using test::EnvVar;
using test::ErrorLogCapture;

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;

// The body gets its arguments through a Call that lives only for this one run. `name` does not
// choose the command, `body` does; it is there for the argument errors, which quote it.
Outcome run(AppHandle& app, Outcome (*body)(Call&), std::string_view name, const Json& args) {
  Call call(app, name, args);
  return body(call);
}

// A real database, an in-memory credential store and a recording shell.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::open(dir.path());
    // A fatal failure in SetUp keeps the test body from running, so no test starts without a
    // database.
    ASSERT_TRUE(conn) << conn.error().text();
    database = std::make_shared<db::Db>(std::move(*conn));
    app.manage(database);
    secrets = std::make_shared<platform::MemorySecretBackend>();
    key_store::set_backend_for_tests(secrets);
    // The cache outlives a single test; without this reset, a key read by an earlier test could be
    // answered from it instead of from the new backend.
    key_store::reset_cache_for_tests();
  }
  void TearDown() override {
    key_store::set_backend_for_tests(nullptr);
    key_store::reset_cache_for_tests();
  }

  // An ASSERT leaves only this helper, not the test that called it: the test is marked as failed
  // but goes on. The lock is released on return, so a command run next can take it.
  void sql(const char* statement) {
    auto c = database->lock();
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE((*c)->exec(statement).has_value()) << statement;
  }
  std::int64_t users() {
    auto c = database->lock();
    auto st = (*c)->prepare("SELECT COUNT(*) FROM user");
    EXPECT_TRUE(st && st->step().value_or(false));
    // -1 can't be a real count, so an unreadable result does not pass for an empty table.
    return st->col_i64(0).value_or(-1);
  }
  void sign_in() {
    sql("INSERT INTO user (steam_id, persona_name, avatar_url, game_details_private, created_at) "
        "VALUES ('76561197960287930', 'Gabe', 'https://a/b.jpg', 0, 1700000000)");
  }
  // Writes straight to the backend and so bypasses the key_store cache; stored_keys counts there
  // as well, which shows what is really stored.
  void store_key() { secrets->add_item(key_store::SERVICE, key_store::STEAM_API_KEY, "Steam API key", "ABCDEF0123"); }
  std::size_t stored_keys() { return secrets->items(key_store::SERVICE, key_store::STEAM_API_KEY).size(); }
  // A failed read fails the test, while nullopt means that the key was never written. The two must
  // stay apart, because some tests check that a setting was left unset.
  std::optional<std::string> setting(const char* key) {
    auto v = settings::read(*database, key);
    EXPECT_TRUE(v.has_value());
    return v ? *v : std::nullopt;
  }

  // Members are destroyed in reverse order: `app` goes before the shell it refers to, and the
  // folder outlives the database opened in it.
  test::TempDir dir;
  std::shared_ptr<db::Db> database;
  std::shared_ptr<platform::MemorySecretBackend> secrets;
  test::FakeShell shell;
  AppHandle app{shell};
};

}  // namespace

// ---- session_get ----

TEST(SessionGet, GameModeAndBigPicture) {
  // Game mode needs the whole desktop name to be "gamescope" in any letter case, so
  // "gamescope-session" does not count. Big Picture is on in game mode whatever SteamTenfoot says,
  // and otherwise only when that variable is exactly "1".
  struct Case {
    std::optional<std::string> desktop, tenfoot;
    bool game_mode, big_picture;
  } cases[] = {
      {"gamescope", std::nullopt, true, true},
      {"gamescope", "0", true, true},
      {"GameScope", "1", true, true},
      {std::nullopt, "1", false, true},
      {"KDE", "1", false, true},
      {std::nullopt, "0", false, false},
      {std::nullopt, std::nullopt, false, false},
      {std::nullopt, "true", false, false},
      {std::nullopt, "1 ", false, false},
      {std::nullopt, "", false, false},
      {"gamescope-session", std::nullopt, false, false},
      {"", "01", false, false},
  };
  test::FakeShell shell;
  AppHandle app(shell);
  for (const auto& c : cases) {
    // nullopt stands for an unset variable, a different case from the empty string that is also in
    // the table.
    EnvVar desktop("XDG_CURRENT_DESKTOP", c.desktop);
    EnvVar tenfoot("SteamTenfoot", c.tenfoot);
    auto r = run(app, &session_get, "session_get", Json::object());
    ASSERT_TRUE(r.has_value());
    Json want = Json::object();
    want["os"] = std::string(platform::os_name());
    want["game_mode"] = c.game_mode;
    want["big_picture"] = c.big_picture;
    // Comparing the dumped text makes the order of the keys part of the check.
    EXPECT_EQ(dump_json(*r), dump_json(want)) << c.desktop.value_or("(unset)") << " / " << c.tenfoot.value_or("(unset)");
  }
  EnvVar desktop("XDG_CURRENT_DESKTOP", "gamescope");
  EXPECT_EQ(dump_json(session_json()), R"({"os":"linux","game_mode":true,"big_picture":true})");
}

// ---- tray_playing_set ----

TEST(TrayPlaying, TooltipThroughTheShell) {
  test::FakeShell shell;
  AppHandle app(shell);
  // Only the ends of the name are trimmed, so the double space inside "Dota  2" stays. A blank,
  // null or missing name goes back to the bare program name.
  const std::pair<Json, std::string> cases[] = {
      {Json{{"name", "  Portal 2\t"}}, "Quillmarsh: playing Portal 2"},
      {Json{{"name", "\xC2\xA0Half-Life\xE3\x80\x80"}}, "Quillmarsh: playing Half-Life"},  // NBSP, ideographic space
      {Json{{"name", "Dota  2"}}, "Quillmarsh: playing Dota  2"},
      {Json{{"name", "   "}}, "Quillmarsh"},
      {Json{{"name", ""}}, "Quillmarsh"},
      {Json{{"name", nullptr}}, "Quillmarsh"},
      {Json::object(), "Quillmarsh"},
  };
  for (const auto& [args, text] : cases) {
    auto r = run(app, &tray_playing_set, "tray_playing_set", args);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, Json(nullptr));
    ASSERT_FALSE(shell.tooltips().empty());
    // The shell keeps a list of tooltips, so the last one is the one this case set.
    EXPECT_EQ(shell.tooltips().back(), (std::pair<std::string, std::optional<std::string>>{"main", text})) << dump_json(args);
  }
  // A shell without the tray icon: still answered with null.
  shell.set_fail_tray(true);
  EXPECT_EQ(run(app, &tray_playing_set, "tray_playing_set", Json{{"name", "x"}}), Outcome(Json(nullptr)));
  // A number is refused, though null and a missing name are accepted.
  auto bad = run(app, &tray_playing_set, "tray_playing_set", Json{{"name", 5}});
  EXPECT_TRUE(bad.error().starts_with("invalid args `name` for command `tray_playing_set`")) << bad.error();
}

TEST(TrayPlaying, TrimsOnlyWhiteSpace) {
  // Vertical tab and form feed count as white space too.
  EXPECT_EQ(trim_unicode_space("\n\r\t x \v\f"), "x");
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not White_Space
  EXPECT_EQ(trim_unicode_space("\xE2\x80\xA8x\xE2\x80\xA9"), "x");        // line and paragraph separators
  EXPECT_EQ(trim_unicode_space("é "), "é");
  EXPECT_EQ(trim_unicode_space(" \xFF"), "\xFF");                          // a malformed byte stays
}

// ---- auth_sign_out ----

TEST_F(SessionTest, SignOutKeepsOrForgetsTheKey) {
  sign_in();
  store_key();
  ASSERT_TRUE(run(app, &auth_sign_out, "auth_sign_out", Json{{"forgetApiKey", false}}));
  EXPECT_EQ(users(), 0);
  EXPECT_EQ(stored_keys(), 1u);

  // The first sign-out deleted the row, so it is inserted again; the key is still there from
  // before.
  sign_in();
  ASSERT_TRUE(run(app, &auth_sign_out, "auth_sign_out", Json{{"forgetApiKey", true}}));
  EXPECT_EQ(users(), 0);
  EXPECT_EQ(stored_keys(), 0u);
  // Read through key_store and not from the backend, so a stale cache would show. Success with an
  // empty value means that no key is stored.
  auto cached = key_store::steam_api_key();
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(*cached, std::nullopt);

  // Nobody signed in and no key stored: still fine.
  EXPECT_TRUE(run(app, &auth_sign_out, "auth_sign_out", Json{{"forgetApiKey", true}}));
}

TEST_F(SessionTest, SignOutWithoutTheFlagDeletesNothing) {
  sign_in();
  store_key();
  // Missing, null and a number are all refused; none of them is read as false, since that would
  // sign the user out without a clear answer about the key.
  for (const Json& args : {Json::object(), Json{{"forgetApiKey", nullptr}}, Json{{"forgetApiKey", 1}}}) {
    auto r = run(app, &auth_sign_out, "auth_sign_out", args);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().find("forgetApiKey") != std::string::npos) << r.error();
  }
  EXPECT_EQ(run(app, &auth_sign_out, "auth_sign_out", Json::object()).error(),
            "command auth_sign_out missing required key forgetApiKey");
  // The flag is checked before anything is deleted, so the row and the key both survive.
  EXPECT_EQ(users(), 1);
  EXPECT_EQ(stored_keys(), 1u);
}

TEST_F(SessionTest, SignOutFailuresAreRecordedUnderAuth) {
  ErrorLogCapture log(app);
  sign_in();
  store_key();
  // The credential store fails after the user row is gone: signed out, key kept.
  secrets->set_failure(platform::SecretStoreError{platform::SecretStoreError::Kind::NoAccess, "locked", {}});
  EXPECT_EQ(run(app, &auth_sign_out, "auth_sign_out", Json{{"forgetApiKey", true}}).error(), "key_store_error");
  EXPECT_EQ(users(), 0);
  // Lifted before the key is counted, and so that the next failure can only come from the
  // database.
  secrets->set_failure(std::nullopt);
  EXPECT_EQ(stored_keys(), 1u);

  // The database fails: the key is not touched.
  sql("DROP TABLE user");
  EXPECT_EQ(run(app, &auth_sign_out, "auth_sign_out", Json{{"forgetApiKey", true}}).error(), "db_error");
  EXPECT_EQ(stored_keys(), 1u);
  // Both failures are filed under "auth", even the one from the credential store, in the order
  // they happened.
  EXPECT_EQ(log.records(), (Records{{"key_store_error", "auth"}, {"db_error", "auth"}}));
}

// ---- steam_direct_set ----

TEST_F(SessionTest, DirectSetCreatesAndRemovesTheMarker) {
  test::TempDir steam;
  // The steamapps folder is what makes this root pass for an install; the bare folder in
  // DirectSetWithoutSteamLeavesTheSetting is refused.
  std::filesystem::create_directories(steam / "Steam" / "steamapps");
  steam_local::set_root_override(steam / "Steam");
  const auto marker = steam / "Steam" / ".cef-enable-remote-debugging";
  ErrorLogCapture log(app);

  ASSERT_TRUE(run(app, &steam_direct_set, "steam_direct_set", Json{{"enabled", true}}));
  ASSERT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(std::filesystem::file_size(marker), 0u);
  EXPECT_EQ(setting("steam_direct_updates"), "1");
  // Twice in a row: the same file, still fine.
  const auto inode_time = std::filesystem::last_write_time(marker);
  ASSERT_TRUE(run(app, &steam_direct_set, "steam_direct_set", Json{{"enabled", true}}));
  EXPECT_EQ(std::filesystem::last_write_time(marker), inode_time);

  ASSERT_TRUE(run(app, &steam_direct_set, "steam_direct_set", Json{{"enabled", false}}));
  EXPECT_FALSE(std::filesystem::exists(marker));
  // Switching off stores "0" and does not delete the row.
  EXPECT_EQ(setting("steam_direct_updates"), "0");
  ASSERT_TRUE(run(app, &steam_direct_set, "steam_direct_set", Json{{"enabled", false}}));
  EXPECT_TRUE(log.records().empty());
  steam_local::set_root_override(std::nullopt);
}

TEST_F(SessionTest, DirectSetWithoutSteamLeavesTheSetting) {
  test::TempDir empty;
  steam_local::set_root_override(empty.path());
  ErrorLogCapture log(app);
  // Stored beforehand, so that the check below can tell an untouched setting from one that was
  // overwritten.
  ASSERT_TRUE(settings::put(*database, "steam_direct_updates", "0", 5));
  EXPECT_EQ(run(app, &steam_direct_set, "steam_direct_set", Json{{"enabled", true}}).error(), "steam_not_installed");
  EXPECT_EQ(setting("steam_direct_updates"), "0");
  // Steam not being installed is answered to the caller but not recorded as an error.
  EXPECT_TRUE(log.records().empty());
  EXPECT_EQ(run(app, &steam_direct_set, "steam_direct_set", Json::object()).error(),
            "command steam_direct_set missing required key enabled");
  steam_local::set_root_override(std::nullopt);
}

TEST_F(SessionTest, DirectSetNeverWritesThroughALink) {
  test::TempDir steam;
  std::filesystem::create_directories(steam / "Steam" / "steamapps");
  steam_local::set_root_override(steam / "Steam");
  // The link's target does not exist, so opening the marker through the link would create it; that
  // is what the exists check looks for.
  const auto target = steam / "elsewhere";
  std::filesystem::create_symlink(target, steam / "Steam" / ".cef-enable-remote-debugging");
  ErrorLogCapture log(app);
  EXPECT_EQ(run(app, &steam_direct_set, "steam_direct_set", Json{{"enabled", true}}).error(), "steam_io_error");
  EXPECT_FALSE(std::filesystem::exists(target));
  // The marker comes before the setting, so a failed marker leaves the setting unwritten. The
  // recorded code differs from the answered one.
  EXPECT_EQ(setting("steam_direct_updates"), std::nullopt);
  EXPECT_EQ(log.records(), (Records{{"steam_cdp_error", "steam_cdp"}}));
  steam_local::set_root_override(std::nullopt);
}

TEST_F(SessionTest, DirectSetSettingFailureKeepsTheMarker) {
  test::TempDir steam;
  std::filesystem::create_directories(steam / "Steam" / "steamapps");
  steam_local::set_root_override(steam / "Steam");
  ErrorLogCapture log(app);
  sql("DROP TABLE settings");
  EXPECT_EQ(run(app, &steam_direct_set, "steam_direct_set", Json{{"enabled", true}}).error(), "db_error");
  // The marker is already in place when the setting fails, and it is not rolled back.
  EXPECT_TRUE(std::filesystem::exists(steam / "Steam" / ".cef-enable-remote-debugging"));
  EXPECT_EQ(log.records(), (Records{{"db_error", "settings_store"}}));
  steam_local::set_root_override(std::nullopt);
}
