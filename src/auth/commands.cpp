#include "auth/commands.hpp"

#include "auth/api_key.hpp"
#include "auth/local_server.hpp"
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
    error_log::record("listener_error", "auth");
    return std::unexpected(std::move(url.error()));
  }
  return Json(std::move(*url));
}

}  // namespace qm::auth
