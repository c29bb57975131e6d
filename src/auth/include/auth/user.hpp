#pragma once
// The signed-in Steam user: its row, JSON form, the reader and the one writer
// of table `user`.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "auth/error.hpp"
#include "core/json.hpp"
#include "db/db.hpp"

namespace qm::db {

// The row of `user`.
struct User {
  std::string steam_id;
  std::string persona_name;
  std::string avatar_url;
  bool game_details_private = false;  // any non-zero integer is true
  std::int64_t created_at = 0;

  bool operator==(const User&) const = default;
};

}  // namespace qm::db

namespace qm::auth {

// {"steam_id", "persona_name", "avatar_url", "game_details_private", "created_at"}, in this order.
Json write_user_json(const db::User& user);

}  // namespace qm::auth

namespace qm::db {

// The signed-in user; none when `user` is empty. The connection lock is taken
// for the one statement; a wrong storage type fails the read with DbError Sqlite.
std::expected<std::optional<User>, DbError> load_current_user(Db& db);

// Makes `user` the only row of `user`: the old rows are deleted and the new
// one inserted in one transaction, so a failed insert keeps the earlier user.
std::expected<void, auth::AuthError> replace_user(Db& db, const User& user);

}  // namespace qm::db
