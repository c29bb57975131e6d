#include "group/commands.hpp"

#include "commands/fail.hpp"
#include "db/db.hpp"
#include "group/members.hpp"

namespace qm::group {

using commands::fail_recorded;

commands::Outcome friend_remove(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(steam_id, call.text("steamId"));
  if (auto r = remove_member(*db, steam_id); !r) return fail_recorded(db::code(r.error()), "group");
  return Json(nullptr);
}

commands::Outcome group_members_list(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  auto members = load_members(*db);
  if (!members) return fail_recorded(db::code(members.error()), "group");
  Json out = Json::array();
  for (const auto& m : *members) {
    Json item;
    write_member_json(m, item);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace qm::group
