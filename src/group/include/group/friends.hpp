#pragma once
// The signed-in user's Steam friends and adding one person to the group.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/db.hpp"
#include "group/error.hpp"
#include "group/members.hpp"

namespace qm::group {

// One Steam friend as the page lists them.
struct FriendListEntry {
  std::string steam_id;
  std::string persona_name;
  std::string avatar_url;
  bool in_group = false;

  bool operator==(const FriendListEntry&) const = default;
};

// The friends Steam has a summary for, marked when in the group, in a stable
// order by the Unicode lower case of their names. A friend list that Steam
// keeps private (or that is empty) answers an empty list without asking for
// summaries or reading the group.
std::expected<std::vector<FriendListEntry>, GroupError> list_friends(db::Db& db);

// [{"steam_id", "persona_name", "avatar_url", "in_group"}, ...]
Json friend_list_json(const std::vector<FriendListEntry>& entries);

// Adds the person named by `input` (a SteamID64, or else a vanity name) to
// the group, or refreshes their name and avatar when they already belong. A
// full group refuses every input, before the input is looked at; the
// signed-in user cannot be added. Answers the member with `added_at` = now.
std::expected<GroupMember, GroupError> add_friend(db::Db& db, std::string_view input, const NowFn& now);

}  // namespace qm::group
