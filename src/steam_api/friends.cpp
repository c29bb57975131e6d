/*
 * Fetches a friend list and resolves vanity names through the Steam Web API. The request functions
 * leave the JSON to separate decode functions, which can be used on a reply without any network
 * access. A malformed member fails the whole reply with an error.
 */
#include "steam_api/friends.hpp"

#include "core/error.hpp"
#include "steam_api/decode.hpp"
#include "steam_api/web_api.hpp"

namespace qm::steam_api {

namespace {

std::expected<Friend, SteamApiError> decode_friend(const Json& j) {
  if (!j.is_object()) return std::unexpected(SteamApiError::network("undecodable reply: a friend is not an object"));
  QM_TRY(steamid, decode::text(j, "steamid"));
  QM_TRY(relationship, decode::text(j, "relationship"));
  Friend f{std::move(steamid), std::move(relationship), std::nullopt};
  // The time is optional: absent and null leave it empty. Both unsigned and non-negative signed
  // numbers are accepted, while -5, 1.5 or a string is an error.
  if (auto it = j.find("friend_since"); it != j.end() && !it->is_null()) {
    if (it->is_number_unsigned())
      f.friend_since = it->get<std::uint64_t>();
    else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
      f.friend_since = static_cast<std::uint64_t>(it->get<std::int64_t>());
    else
      return std::unexpected(SteamApiError::network("undecodable reply: member \"friend_since\" is not an unsigned integer"));
  }
  return f;
}

}  // namespace

std::expected<std::vector<Friend>, SteamApiError> decode_friend_list(const Json& j) {
  if (!j.is_object()) return std::unexpected(SteamApiError::network("undecodable reply: not an object"));
  std::vector<Friend> out;
  auto inner = j.find("friendslist");
  // A missing or null list counts as no friends, whereas another type is an error.
  if (inner == j.end() || inner->is_null()) return out;
  if (!inner->is_object()) return std::unexpected(SteamApiError::network("undecodable reply: member \"friendslist\" is not an object"));
  QM_TRY(friends, decode::opt_array_member(*inner, "friends"));
  if (!friends) return out;
  out.reserve(friends->size());
  for (const Json& item : *friends) {
    // One undecodable friend fails the entire list, so callers do not get a partial one.
    QM_TRY(f, decode_friend(item));
    out.push_back(std::move(f));
  }
  return out;
}

std::expected<std::vector<Friend>, SteamApiError> get_friend_list(const std::string& key, const std::string& steam_id) {
  QM_TRY(reply, get_json_or_none("ISteamUser/GetFriendList/v1/", key,
                                 {{"steamid", steam_id}, {"relationship", "friend"}}, 401));
  // No reply becomes an empty list, so callers cannot tell this case from an account without
  // friends.
  if (!reply) return std::vector<Friend>{};
  return decode_friend_list(*reply);
}

std::expected<VanityResponse, SteamApiError> decode_vanity_response(const Json& j) {
  QM_TRY(response, decode::object_member(j, "response"));
  // The number is passed on without being judged; callers have to check it before relying on
  // steamid, which may be absent.
  QM_TRY(success, decode::u8(*response, "success"));
  QM_TRY(steamid, decode::opt_text(*response, "steamid"));
  return VanityResponse{success, std::move(steamid)};
}

std::expected<VanityResponse, SteamApiError> resolve_vanity_url(const std::string& key, const std::string& vanity) {
  QM_TRY(reply, get_json("ISteamUser/ResolveVanityURL/v1/", key, {{"vanityurl", vanity}}));
  return decode_vanity_response(reply);
}

}  // namespace qm::steam_api
