#pragma once
// A player's Steam friend list and the resolution of vanity names to SteamID64s.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "steam_api/error.hpp"

namespace qm::steam_api {

// One entry of GetFriendList.
struct Friend {
  std::string steamid;
  std::string relationship;
  std::optional<std::uint64_t> friend_since;

  bool operator==(const Friend&) const = default;
};

// Decodes {"friendslist":{"friends":[...]}}: "friendslist" absent or null and
// "friends" absent both give an empty list.
std::expected<std::vector<Friend>, SteamApiError> decode_friend_list(const Json& j);

// The friends of `steam_id` (relationship "friend"), in the reply's order.
// Status 401 (Steam's answer for a private friend list) gives an empty list;
// 403 is a refused key.
std::expected<std::vector<Friend>, SteamApiError> get_friend_list(const std::string& key, const std::string& steam_id);

// ResolveVanityURL's "response".
struct VanityResponse {
  std::uint8_t success = 0;  // 1: resolved; 42: no match
  std::optional<std::string> steamid;

  bool operator==(const VanityResponse&) const = default;
};

// Decodes {"response":{"success":N,"steamid"?:"..."}}.
std::expected<VanityResponse, SteamApiError> decode_vanity_response(const Json& j);

// Asks Steam which account uses `vanity` as its custom profile name. Status
// 401 and 403 are both a refused key.
std::expected<VanityResponse, SteamApiError> resolve_vanity_url(const std::string& key, const std::string& vanity);

}  // namespace qm::steam_api
