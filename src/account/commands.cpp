/*
 * Hands page calls to the account functions and turns their results into JSON. Sign-in start and
 * poll pass an error's code to fail_recorded under MODULE. Refresh and sign-out return nothing
 * that could be checked, so they answer null.
 */
#include "account/commands.hpp"

#include "account/account.hpp"
#include "commands/fail.hpp"
#include "db/state.hpp"
#include "error_log/error_log.hpp"

namespace qm::account {

namespace {
constexpr std::string_view MODULE = "account";
}

commands::Outcome account_sign_in_start(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  auto code = sign_in_start(call.app(), *db);
  if (!code) return commands::fail_recorded(hestmoor_api::code(code.error()), MODULE);
  return hestmoor_api::write_device_code(*code);
}

commands::Outcome account_sign_in_poll(commands::Call& call) {
  auto status = sign_in_poll(call.app());
  if (!status) return commands::fail_recorded(hestmoor_api::code(status.error()), MODULE);
  Json j = Json::object();
  j["status"] = poll_status_text(*status);
  return j;
}

commands::Outcome account_refresh(commands::Call& call) {
  // A null answer does not tell the page whether the account was really re-read, since refresh
  // keeps its failures to itself.
  refresh(call.app());
  return Json(nullptr);
}

commands::Outcome account_status(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  return status_json(*db);
}

commands::Outcome account_sign_out(commands::Call& call) {
  sign_out(call.app());
  return Json(nullptr);
}

}  // namespace qm::account
