/*
 * Answers small commands from constants or the database. The handlers that use the database obtain
 * it first, then read arguments, and pass a database error to fail_recorded as a code with a
 * module name.
 */
#include "commands/core_commands.hpp"

#include "auth/user.hpp"
#include "commands/fail.hpp"
#include "core/identity.hpp"
#include "db/state.hpp"
#include "group/members.hpp"

namespace qm::commands::core {

Outcome ping(Call&) {
  Json j;
  j["version"] = APP_VERSION;
  j["name"] = PRODUCT_NAME;
  return j;
}

Outcome auth_get_current_user(Call& call) {
  QM_TRY(db, db::state_from_command(call));
  auto user = db::load_current_user(*db);
  if (!user) return fail_recorded(db::code(user.error()), "auth");
  // Two layers are checked: the outer one holds a read error, the inner one whether a user exists.
  // Having no user is a successful null answer, not a rejection.
  if (!*user) return Json(nullptr);
  return auth::write_user_json(**user);
}

Outcome friend_remove(Call& call) {
  QM_TRY(db, db::state_from_command(call));
  QM_TRY(steam_id, call.text("steamId"));
  if (auto r = group::remove_member(*db, steam_id); !r) return fail_recorded(db::code(r.error()), "group");
  return Json(nullptr);
}

Outcome group_members_list(Call& call) {
  QM_TRY(db, db::state_from_command(call));
  auto members = group::load_members(*db);
  if (!members) return fail_recorded(db::code(members.error()), "group");
  // Starts as an array so that an empty group answers [] and not null.
  Json out = Json::array();
  for (const auto& m : *members) {
    Json item;
    group::write_member_json(m, item);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace qm::commands::core
