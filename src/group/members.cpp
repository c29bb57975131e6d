#include "group/members.hpp"

namespace qm::group {

std::expected<std::vector<GroupMember>, db::DbError> load_members(db::Db& db) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  auto st = (*conn)->prepare(
      "SELECT steam_id, persona_name, avatar_url, added_at FROM group_member ORDER BY persona_name COLLATE NOCASE");
  if (!st) return std::unexpected(st.error());
  std::vector<GroupMember> members;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto id = st->col_text(0);
    if (!id) return std::unexpected(id.error());
    auto name = st->col_text(1);
    if (!name) return std::unexpected(name.error());
    auto avatar = st->col_text(2);
    if (!avatar) return std::unexpected(avatar.error());
    auto added = st->col_i64(3);
    if (!added) return std::unexpected(added.error());
    members.push_back({std::move(*id), std::move(*name), std::move(*avatar), *added});
  }
  return members;
}

std::expected<void, db::DbError> remove_member(db::Db& db, std::string_view steam_id) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  return (*conn)->execute("DELETE FROM group_member WHERE steam_id = ?", steam_id);
}

void write_member_json(const GroupMember& member, Json& out) {
  out = Json::object();
  out["steam_id"] = member.steam_id;
  out["persona_name"] = member.persona_name;
  out["avatar_url"] = member.avatar_url;
  out["added_at"] = member.added_at;
}

}  // namespace qm::group
