#pragma once
// The group: the Steam users the signed-in user plays with, one row each in
// `group_member`.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/db.hpp"

namespace qm::group {

struct GroupMember {
  std::string steam_id;
  std::string persona_name;
  std::string avatar_url;
  std::int64_t added_at = 0;

  bool operator==(const GroupMember&) const = default;
};

// Every member, by persona name with ASCII letters compared without case.
// A row that cannot be read as text, text, text, integer fails the whole read.
std::expected<std::vector<GroupMember>, db::DbError> load_members(db::Db& db);

// Deletes the member with exactly this Steam ID; no such row is not an error.
std::expected<void, db::DbError> remove_member(db::Db& db, std::string_view steam_id);

// Sets `out` to the member's object: "steam_id", "persona_name", "avatar_url", "added_at".
void write_member_json(const GroupMember& member, Json& out);

}  // namespace qm::group
