/*
 * Connects page calls to the key and sign-in functions. Clearing the key, starting a sign-in and
 * loading the user record their failures under "auth" before rejecting. Setting a key instead
 * resolves with an answer that carries any error.
 */
#include "auth/commands.hpp"

#include "auth/api_key.hpp"
#include "auth/local_server.hpp"
#include "auth/user.hpp"
#include "commands/fail.hpp"
#include "db/db.hpp"
#include "error_log/error_log.hpp"

namespace qm::auth {

commands::Outcome api_key_set(commands::Call& call) {
  QM_TRY(key, call.text("key"));
  return check_and_store_api_key(key);
}

commands::Outcome api_key_status(commands::Call&) { return api_key_status_json(); }

commands::Outcome api_key_clear(commands::Call&) {
  if (auto r = forget_api_key(); !r) {
    const std::string code(error_code(r.error()));
    error_log::record(code, "auth");
    return std::unexpected(code);
  }
  return Json(nullptr);
}

commands::Outcome auth_sign_in_start(commands::Call& call) {
  auto url = start_sign_in(call.app());
  if (!url) {
    // The log gets the fixed code, while the page receives the full error text.
    error_log::record("listener_error", "auth");
    return std::unexpected(std::move(url.error()));
  }
  return Json(std::move(*url));
}

commands::Outcome auth_get_current_user(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  auto user = db::load_current_user(*db);
  if (!user) return commands::fail_recorded(db::code(user.error()), "auth");
  // A successful load without a user means nobody has signed in, which is no failure.
  if (!*user) return Json(nullptr);
  return write_user_json(**user);
}

}  // namespace qm::auth
