/*
 * Runs small synchronous commands that take what they need from a Call and answer with a Json
 * value or an error code. The database handle and the arguments are fetched first, so a command
 * that cannot get one ends before it changes anything. Session facts and tray text come from plain
 * helpers that the commands wrap. Database failures, and key failures at sign-out, leave through
 * fail_recorded.
 */
#include "session/commands.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "auth/api_key.hpp"
#include "auth/error.hpp"
#include "core/clock.hpp"
#include "core/identity.hpp"
#include "core/utf8.hpp"
#include "commands/fail.hpp"
#include "db/db.hpp"
#include "error_log/error_log.hpp"
#include "launch/launch.hpp"
#include "platform/os.hpp"
#include "settings/settings.hpp"
#include "steam_cdp/error_log_mapping.hpp"
#include "steam_cdp/marker.hpp"

namespace qm::commands {

std::string_view trim_unicode_space(std::string_view s) { return utf8::trim(s); }

Json session_json() {
  const bool game_mode = in_gamescope_session();
  bool big_picture = game_mode;
  if (!big_picture) {
    const char* tenfoot = std::getenv("SteamTenfoot");
    // The null test comes first because a string_view cannot be built from the null that getenv
    // returns for an unset variable. The match is exact: "true" or "01" leaves this false.
    big_picture = tenfoot && std::string_view(tenfoot) == "1";
  }
  Json j = Json::object();
  j["os"] = std::string(platform::os_name());
  j["game_mode"] = game_mode;
  j["big_picture"] = big_picture;
  return j;
}

std::string tray_playing_text(const std::optional<std::string>& name) {
  if (name) {
    const std::string_view trimmed = trim_unicode_space(*name);
    if (!trimmed.empty()) return fmt::format("{}: playing {}", PRODUCT_NAME, trimmed);
  }
  return std::string(PRODUCT_NAME);
}

Outcome ping(Call&) {
  Json j;
  j["version"] = APP_VERSION;
  j["name"] = PRODUCT_NAME;
  return j;
}

Outcome session_get(Call&) { return session_json(); }

Outcome auth_sign_out(Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(forget_api_key, call.boolean("forgetApiKey"));
  std::optional<auth::AuthError> failure;
  {
    auto conn = db->lock();
    if (!conn) {
      failure = auth::AuthError::database(conn.error());
    } else if (auto r = (*conn)->execute("DELETE FROM user"); !r) {
      failure = auth::AuthError::database(r.error());
    }
  }  // the database lock is released before the credential store is touched
  // The key is forgotten only once the user rows are deleted, so a failed delete leaves it in
  // place. If forgetting the key fails, the deletion still stands.
  if (!failure && forget_api_key) {
    if (auto r = auth::forget_api_key(); !r) failure = r.error();
  }
  if (failure) return fail_recorded(auth::error_code(*failure), "auth");
  return Json(nullptr);
}

Outcome tray_playing_set(Call& call) {
  QM_TRY(name, call.opt_text("name"));
  // No tray icon "main", or a shell that cannot set the text: nothing to do.
  (void)call.app().tray().set_tray_tooltip(TRAY_ID, tray_playing_text(name));
  return Json(nullptr);
}

Outcome steam_direct_set(Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(enabled, call.boolean("enabled"));
  if (auto r = steam_cdp::set_debug_marker(enabled); !r)
    return std::unexpected(std::string(steam_cdp::error_code(r.error())));
  // Reached only after the marker change succeeded, so a marker error leaves the stored setting as
  // it was.
  if (auto r = settings::put(*db, "steam_direct_updates", enabled ? "1" : "0", clock::unix_now_secs()); !r)
    return fail_recorded("db_error", "settings_store");
  return Json(nullptr);
}

}  // namespace qm::commands
