/*
 * Lists the signed-in user's Steam friends with a mark for those already in the group, and adds a
 * person to the group by Steam ID or vanity name. Both start by requiring a signed-in user and an
 * API key, then ask Steam, and stop at the first error. Only add_friend writes, and it does so as
 * its last step, so a failed request leaves the group as it was.
 */
#include "group/friends.hpp"

#include <unordered_set>

#include "auth/user.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"
#include "group/steam.hpp"
#include "steam_api/friends.hpp"

namespace qm::group {

namespace {

// Separates a failed lookup from a successful one that finds nobody signed in, and gives callers a
// plain user.
std::expected<db::User, GroupError> signed_in_user(db::Db& db) {
  auto user = db::load_current_user(db);
  if (!user) return std::unexpected(GroupError::database(std::move(user.error())));
  if (!*user) return std::unexpected(GroupError::not_signed_in());
  return std::move(**user);
}

}  // namespace

std::expected<std::vector<FriendListEntry>, GroupError> list_friends(db::Db& db) {
  QM_TRY(user, signed_in_user(db));
  QM_TRY(key, require_api_key());
  auto friends = steam_api::get_friend_list(key, user.steam_id);
  if (!friends) return std::unexpected(GroupError::steam_api(std::move(friends.error())));
  // With no friends there is nothing to look up, so the summary request and the member query are
  // skipped.
  if (friends->empty()) return std::vector<FriendListEntry>{};

  std::vector<std::string> ids;
  ids.reserve(friends->size());
  for (auto& f : *friends) ids.push_back(std::move(f.steamid));
  auto summaries = fetch_player_summaries(key, ids);
  if (!summaries) return std::unexpected(GroupError::steam_api(std::move(summaries.error())));

  auto members = load_members(db);
  if (!members) return std::unexpected(GroupError::database(std::move(members.error())));
  std::unordered_set<std::string> member_ids;
  for (auto& m : *members) member_ids.insert(std::move(m.steam_id));

  std::vector<FriendListEntry> entries;
  entries.reserve(summaries->size());
  for (auto& s : *summaries) {
    // Looked up before the next line moves steamid away; afterwards the id would no longer be
    // there to compare.
    const bool in_group = member_ids.contains(s.steamid);
    entries.push_back({std::move(s.steamid), std::move(s.personaname), std::move(s.avatarfull), in_group});
  }

  // These views point into entries, so entries must not grow or change until the order has been
  // worked out from them.
  std::vector<std::string_view> names;
  names.reserve(entries.size());
  for (const auto& e : entries) names.push_back(e.persona_name);
  std::vector<FriendListEntry> sorted;
  sorted.reserve(entries.size());
  // Each i is a position in entries, so the whole entry follows its name into the sorted list.
  for (std::size_t i : order_by_lower(names)) sorted.push_back(std::move(entries[i]));
  return sorted;
}

Json friend_list_json(const std::vector<FriendListEntry>& entries) {
  Json out = Json::array();
  for (const auto& e : entries) {
    Json item = Json::object();
    item["steam_id"] = e.steam_id;
    item["persona_name"] = e.persona_name;
    item["avatar_url"] = e.avatar_url;
    item["in_group"] = e.in_group;
    out.push_back(std::move(item));
  }
  return out;
}

std::expected<GroupMember, GroupError> add_friend(db::Db& db, std::string_view input, const NowFn& now) {
  // Who is signed in, the key, and room in the group, before the input is looked at.
  QM_TRY(user, signed_in_user(db));
  QM_TRY(key, require_api_key());
  auto count = count_members(db);
  if (!count) return std::unexpected(GroupError::database(std::move(count.error())));
  // An early refusal that saves the Steam requests; the deciding count is made when the member is
  // stored.
  if (*count >= MAX_MEMBERS) return std::unexpected(GroupError::group_full());

  // A SteamID64 as typed, or a vanity name for Steam to resolve.
  const std::string trimmed(utf8::trim(input));
  std::string steam_id;
  if (is_steam_id64(trimmed)) {
    steam_id = trimmed;
  } else {
    auto vanity = steam_api::resolve_vanity_url(key, trimmed);
    if (!vanity) return std::unexpected(GroupError::steam_api(std::move(vanity.error())));
    // Both are needed: a success value of 1 and an id. Anything else reports the trimmed input
    // back in the error.
    if (vanity->success != 1 || !vanity->steamid) return std::unexpected(GroupError::vanity_not_resolved(trimmed));
    steam_id = std::move(*vanity->steamid);
  }

  // The signed-in user cannot add themself.
  if (steam_id == user.steam_id) return std::unexpected(GroupError::self_add());

  // One summary request for the one ID.
  auto summaries = steam_api::get_player_summaries(key, {steam_id});
  if (!summaries) return std::unexpected(GroupError::steam_api(std::move(summaries.error())));
  // Steam answered but knows no such player, which is kept apart from a failed request.
  if (summaries->empty()) return std::unexpected(GroupError::no_player(std::move(steam_id)));
  auto& s = summaries->front();
  GroupMember member{std::move(s.steamid), std::move(s.personaname), std::move(s.avatarfull), now()};

  // The group is counted again inside the insert's transaction: another
  // addition may have taken the last place while Steam was asked.
  auto stored = upsert_member(db, member);
  if (!stored) return std::unexpected(GroupError::database(std::move(stored.error())));
  if (*stored == Upsert::GroupFull) return std::unexpected(GroupError::group_full());
  return member;
}

}  // namespace qm::group
