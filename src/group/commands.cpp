#include "group/commands.hpp"

#include "core/clock.hpp"
#include "db/state.hpp"
#include "error_log/error_log.hpp"
#include "group/friends.hpp"
#include "group/shared.hpp"

namespace qm::group {

namespace {

commands::Outcome failed(const GroupError& e) {
  const std::string code(error_code(e));
  error_log::record(code, "group");
  return std::unexpected(code);
}

}  // namespace

commands::Outcome friends_list(commands::Call& call) {
  QM_TRY(db, db::state_from_command(call));
  auto entries = list_friends(*db);
  if (!entries) return failed(entries.error());
  return friend_list_json(*entries);
}

commands::Outcome friend_add(commands::Call& call) {
  QM_TRY(input, call.text("input"));
  QM_TRY(db, db::state_from_command(call));
  auto member = add_friend(*db, input, &clock::unix_now_secs);
  if (!member) return failed(member.error());
  Json out;
  write_member_json(*member, out);
  return out;
}

commands::Outcome group_playing_get(commands::Call& call) {
  QM_TRY(db, db::state_from_command(call));
  auto playing = playing_members(*db);
  if (!playing) return failed(playing.error());
  return playing_members_json(*playing);
}

commands::Outcome group_shared_games(commands::Call& call) {
  QM_TRY(db, db::state_from_command(call));
  auto shared = shared_games(*db, &clock::unix_now_secs);
  if (!shared) return failed(shared.error());
  return shared_games_json(std::move(*shared));
}

}  // namespace qm::group
