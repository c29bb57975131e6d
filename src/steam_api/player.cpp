/*
 * Turns Steam's player replies into typed results. Each request function builds its query, gets a
 * parsed reply from get_json and picks it apart with the strict decode readers, so a transport,
 * status or decoding failure leaves through the same error type. No state is kept between calls.
 */
#include "steam_api/player.hpp"

#include "core/error.hpp"
#include "steam_api/decode.hpp"
#include "steam_api/web_api.hpp"

namespace qm::steam_api {

// The members are read into locals first and moved into the result only once all of them have
// decoded, so a caller gets a full profile or the first error.
std::expected<PlayerSummary, SteamApiError> decode_player_summary(const Json& j) {
  if (!j.is_object()) return std::unexpected(SteamApiError::network("undecodable reply: a player is not an object"));
  PlayerSummary p;
  QM_TRY(steamid, decode::text(j, "steamid"));
  QM_TRY(personaname, decode::text(j, "personaname"));
  QM_TRY(avatarfull, decode::text(j, "avatarfull"));
  QM_TRY(visibility, decode::u8(j, "communityvisibilitystate"));
  // A null here is an error, since null_is_absent stays false, while the optional texts below take
  // null as none.
  QM_TRY(profilestate, decode::opt_u8(j, "profilestate"));
  QM_TRY(gameid, decode::opt_text(j, "gameid"));
  QM_TRY(gameextrainfo, decode::opt_text(j, "gameextrainfo"));
  QM_TRY(loccountrycode, decode::opt_text(j, "loccountrycode"));
  p.steamid = std::move(steamid);
  p.personaname = std::move(personaname);
  p.avatarfull = std::move(avatarfull);
  p.communityvisibilitystate = visibility;
  p.profilestate = profilestate.value_or(0);
  p.gameid = std::move(gameid);
  p.gameextrainfo = std::move(gameextrainfo);
  p.loccountrycode = std::move(loccountrycode);
  return p;
}

std::expected<std::vector<PlayerSummary>, SteamApiError> decode_player_summaries(const Json& j) {
  QM_TRY(response, decode::object_member(j, "response"));
  QM_TRY(players, decode::opt_array_member(*response, "players"));
  // An absent array is an undecodable reply, whereas an empty one passes and gives an empty list.
  if (!players) return std::unexpected(SteamApiError::network("undecodable reply: member \"players\" is missing"));
  std::vector<PlayerSummary> out;
  out.reserve(players->size());
  for (const Json& item : *players) {
    // One bad player fails the whole reply; the entries already decoded are dropped.
    QM_TRY(p, decode_player_summary(item));
    out.push_back(std::move(p));
  }
  return out;
}

std::expected<std::vector<PlayerSummary>, SteamApiError> get_player_summaries(const std::string& key,
                                                                             const std::vector<std::string>& steam_ids) {
  std::string joined;
  for (std::size_t i = 0; i < steam_ids.size(); ++i) {
    // The comma goes before every id but the first: ids 7 and 8 give "7,8", and an empty list
    // sends an empty value.
    if (i > 0) joined.push_back(',');
    joined += steam_ids[i];
  }
  QM_TRY(reply, get_json("ISteamUser/GetPlayerSummaries/v2/", key, {{"steamids", joined}}));
  return decode_player_summaries(reply);
}

std::expected<bool, SteamApiError> game_details_visible(const std::string& key, const std::string& steam_id) {
  QM_TRY(reply, get_json("IPlayerService/GetOwnedGames/v1/", key, {{"steamid", steam_id}}));
  QM_TRY(response, decode::object_member(reply, "response"));
  // A count of 0 is still a value and answers true; absent or null answers false, and a count of
  // the wrong type is an error.
  QM_TRY(count, decode::opt_u32(*response, "game_count", /*null_is_absent=*/true));
  return count.has_value();
}


}  // namespace qm::steam_api
