#pragma once
// Players' public profiles and the visibility of their game details.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "steam_api/error.hpp"

namespace qm::steam_api {

// One player's public profile as GetPlayerSummaries gives it.
struct PlayerSummary {
  std::string steamid;       // SteamID64 in decimal
  std::string personaname;   // display name
  std::string avatarfull;    // URL of the full-size avatar
  std::uint8_t communityvisibilitystate = 0;
  std::uint8_t profilestate = 0;               // 0 when Steam leaves it out
  std::optional<std::string> gameid;           // app id of the game being played
  std::optional<std::string> gameextrainfo;    // that game's name
  std::optional<std::string> loccountrycode;   // the profile's country code

  bool operator==(const PlayerSummary&) const = default;
};

// Decodes one player object (members not listed above are ignored).
std::expected<PlayerSummary, SteamApiError> decode_player_summary(const Json& j);

// Decodes a whole GetPlayerSummaries reply: {"response":{"players":[...]}}.
std::expected<std::vector<PlayerSummary>, SteamApiError> decode_player_summaries(const Json& j);

// The profiles Steam returns for these SteamID64s, in the reply's order; an
// id without a profile is simply missing. All ids go in one request, joined
// by commas; callers with more than 100 ids split them themselves.
std::expected<std::vector<PlayerSummary>, SteamApiError> get_player_summaries(const std::string& key,
                                                                             const std::vector<std::string>& steam_ids);

// True when Steam reveals the account's game count with this key (any
// count, 0 included); false when the reply's "response" has no game count,
// which is how hidden game details show.
std::expected<bool, SteamApiError> game_details_visible(const std::string& key, const std::string& steam_id);

}  // namespace qm::steam_api
