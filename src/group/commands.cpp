/*
 * Connects the group's page commands to the functions that do the work: each takes its arguments
 * and the database from the call, runs one operation and turns the result into JSON. On an
 * operation's failure the error code is recorded under "group" and returned to the page.
 */
#include "group/commands.hpp"

#include "commands/fail.hpp"
#include "core/clock.hpp"
#include "db/db.hpp"
#include "db/state.hpp"
#include "error_log/error_log.hpp"
#include "group/friends.hpp"
#include "group/members.hpp"
#include "group/shared.hpp"

namespace qm::group {

namespace {

// For operations that fail with a GroupError. The recorded code and the returned one are the same
// string, so the log matches what the page received.
commands::Outcome failed(const GroupError& e) {
  const std::string code(error_code(e));
  error_log::record(code, "group");
  return std::unexpected(code);
}

}  // namespace

commands::Outcome friends_list(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  auto entries = list_friends(*db);
  if (!entries) return failed(entries.error());
  return friend_list_json(*entries);
}

commands::Outcome friend_add(commands::Call& call) {
  QM_TRY(input, call.text("input"));
  QM_TRY(db, call.state<db::Db>("db"));
  auto member = add_friend(*db, input, &clock::unix_now_secs);
  if (!member) return failed(member.error());
  // Starts as JSON null and is filled in by write_member_json, the same writer group_members_list
  // uses, so both commands give a member the same shape.
  Json out;
  write_member_json(*member, out);
  return out;
}

commands::Outcome group_playing_get(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  auto playing = playing_members(*db);
  if (!playing) return failed(playing.error());
  return playing_members_json(*playing);
}

commands::Outcome group_shared_games(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  auto answer = shared_games_answer(*db, &clock::unix_now_secs);
  if (!answer) return failed(answer.error());
  // The answer is already JSON, so it is moved out without a conversion step.
  return std::move(*answer);
}

using commands::fail_recorded;

commands::Outcome friend_remove(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(steam_id, call.text("steamId"));
  // remove_member fails with a database error rather than a GroupError, so its code goes through
  // fail_recorded.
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
