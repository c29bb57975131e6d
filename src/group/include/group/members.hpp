#pragma once
// The group: the Steam users the signed-in user plays with, one row each in
// `group_member`.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/db.hpp"

namespace qm::group {

// The current Unix time; tests pass a clock of their own.
using NowFn = std::function<std::int64_t()>;

// Most members the group keeps (the signed-in user is never one of them).
inline constexpr std::int64_t MAX_MEMBERS = 15;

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

// The number of stored members.
std::expected<std::int64_t, db::DbError> count_members(db::Db& db);

enum class Upsert { Stored, GroupFull };

// Stores the member, or refreshes the name and avatar of the row with its
// Steam ID (keeping that row's `added_at`). In the same transaction the group
// is counted first: when the other members already number MAX_MEMBERS nothing
// is written and the answer is GroupFull, so additions racing for the last
// place leave exactly MAX_MEMBERS rows.
std::expected<Upsert, db::DbError> upsert_member(db::Db& db, const GroupMember& member);

// Exactly 17 bytes, each an ASCII digit (the decimal SteamID64 form).
bool is_steam_id64(std::string_view text);

// Sets `out` to the member's object: "steam_id", "persona_name", "avatar_url", "added_at".
void write_member_json(const GroupMember& member, Json& out);

}  // namespace qm::group
