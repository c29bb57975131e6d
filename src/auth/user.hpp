#pragma once
// The signed-in Steam user: its JSON form and the one writer of table `user`.
#include <expected>

#include "auth/error.hpp"
#include "commands/db_readers.hpp"
#include "core/json.hpp"
#include "db/db.hpp"

namespace qm::auth {

// {"steam_id", "persona_name", "avatar_url", "game_details_private", "created_at"}, in this order.
Json write_user_json(const db::User& user);

}  // namespace qm::auth

namespace qm::db {

// Makes `user` the only row of `user`: the old rows are deleted and the new
// one inserted in one transaction, so a failed insert keeps the earlier user.
std::expected<void, auth::AuthError> replace_user(Db& db, const User& user);

}  // namespace qm::db
