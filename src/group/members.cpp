/*
 * Reads and writes the `group_member` rows behind the group list. Each database function takes the
 * connection lock for itself and holds it until it returns, and a failing step ends the call with
 * its error instead of a partial result. The upsert wraps its count and its write in one
 * transaction, because the size limit spans several rows and the insert's conflict rule cannot
 * enforce it. The two remaining functions touch no database: one checks the form of an ID, the
 * other turns a member into JSON.
 */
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

std::expected<std::int64_t, db::DbError> count_members(db::Db& db) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  auto st = (*conn)->prepare_cached("SELECT COUNT(*) FROM group_member");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // A COUNT without GROUP BY yields one row even for an empty table, so a missing row is reported
  // as an error rather than as zero.
  if (!*row) return std::unexpected(db::DbError::sqlite("the member count returned no row"));
  return st->col_i64(0);
}

std::expected<Upsert, db::DbError> upsert_member(db::Db& db, const GroupMember& member) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  auto tx = db::Transaction::begin(**conn);
  if (!tx) return std::unexpected(tx.error());
  {
    // The member's own row is left out of the count, so someone who already belongs can be
    // refreshed in a full group: with 15 rows stored, a refresh counts 14 and passes, while a new
    // ID counts 15 and is refused.
    auto others = (*conn)->prepare("SELECT COUNT(*) FROM group_member WHERE steam_id <> ?");
    if (!others) return std::unexpected(others.error());
    if (auto b = others->bind(1, member.steam_id); !b) return std::unexpected(b.error());
    auto row = others->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(db::DbError::sqlite("the member count returned no row"));
    auto n = others->col_i64(0);
    if (!n) return std::unexpected(n.error());
    if (*n >= MAX_MEMBERS) return Upsert::GroupFull;  // rolled back by the guard
  }
  if (auto r = (*conn)->execute(
          "INSERT INTO group_member (steam_id, persona_name, avatar_url, added_at) VALUES (?, ?, ?, ?) "
          "ON CONFLICT(steam_id) DO UPDATE SET persona_name = excluded.persona_name, avatar_url = excluded.avatar_url",
          member.steam_id, member.persona_name, member.avatar_url, member.added_at);
      !r)
    return std::unexpected(r.error());
  // Nothing is kept until this succeeds; the early returns above leave the transaction to its
  // guard.
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return Upsert::Stored;
}

bool is_steam_id64(std::string_view text) {
  if (text.size() != 17) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

void write_member_json(const GroupMember& member, Json& out) {
  out = Json::object();
  out["steam_id"] = member.steam_id;
  out["persona_name"] = member.persona_name;
  out["avatar_url"] = member.avatar_url;
  out["added_at"] = member.added_at;
}

}  // namespace qm::group
