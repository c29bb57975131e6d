/*
 * Turns the signed-in user into JSON and moves it to and from its one-row table. Both database
 * functions hold the connection lock until they return, and both hand the first failing step's
 * error to the caller.
 */
#include "auth/user.hpp"

#include "core/error.hpp"

namespace qm::auth {

Json write_user_json(const db::User& user) {
  Json j = Json::object();
  j["steam_id"] = user.steam_id;
  j["persona_name"] = user.persona_name;
  j["avatar_url"] = user.avatar_url;
  j["game_details_private"] = user.game_details_private;
  j["created_at"] = user.created_at;
  return j;
}

}  // namespace qm::auth

namespace qm::db {

std::expected<std::optional<User>, DbError> load_current_user(Db& db) {
  QM_TRY(conn, db.lock());
  QM_TRY(st, conn->prepare(
                    "SELECT steam_id, persona_name, avatar_url, game_details_private, created_at FROM user LIMIT 1"));
  QM_TRY(row, st.step());
  // No row is a normal result, an empty optional, and not an error.
  if (!row) return std::optional<User>{};
  User u;
  QM_TRY(steam_id, st.col_text(0));
  QM_TRY(persona, st.col_text(1));
  QM_TRY(avatar, st.col_text(2));
  QM_TRY(priv, st.col_i64(3));
  QM_TRY(created, st.col_i64(4));
  u.steam_id = std::move(steam_id);
  u.persona_name = std::move(persona);
  u.avatar_url = std::move(avatar);
  // SQLite has no boolean type, so the flag is stored as an integer.
  u.game_details_private = priv != 0;
  u.created_at = created;
  return std::optional<User>(std::move(u));
}

std::expected<void, auth::AuthError> replace_user(Db& db, const User& user) {
  auto fail = [](DbError e) { return std::unexpected(auth::AuthError::database(std::move(e))); };
  auto conn = db.lock();
  if (!conn) return fail(conn.error());
  // Declared after `conn`, so the transaction ends before the lock is released. Each early return
  // below leaves without a commit, which keeps the delete from taking effect alone.
  auto tx = Transaction::begin(**conn);
  if (!tx) return fail(tx.error());
  if (auto r = (*conn)->execute("DELETE FROM user"); !r) return fail(r.error());
  if (auto r = (*conn)->execute(
          "INSERT INTO user (steam_id, persona_name, avatar_url, game_details_private, created_at) VALUES (?, ?, ?, ?, ?)",
          user.steam_id, user.persona_name, user.avatar_url, user.game_details_private, user.created_at);
      !r)
    return fail(r.error());
  if (auto r = tx->commit(); !r) return fail(r.error());
  return {};
}

}  // namespace qm::db
