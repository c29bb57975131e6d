/*
 * Reads who is in a game straight from the player summaries, with the people, the key and the app
 * id check taken from the shared helpers, and writes the result as JSON.
 */
#include "friends_playing/presence.hpp"

#include "group/steam.hpp"

namespace qm::friends_playing {

std::expected<std::vector<PlayingApp>, FriendsPlayingError> presence(db::Db& db, Scope scope) {
  auto people = load_people(db, scope);
  if (!people) return std::unexpected(std::move(people.error()));
  // This must come before the key is read, so that an empty group gives an empty list and not a
  // missing-key error.
  if (people->empty()) return std::vector<PlayingApp>{};
  auto key = require_api_key();
  if (!key) return std::unexpected(std::move(key.error()));
  auto summaries = group::fetch_player_summaries(*key, *people);
  if (!summaries) return std::unexpected(FriendsPlayingError::steam_api(std::move(summaries.error())));
  std::vector<PlayingApp> out;
  // People without a usable app id are left out, so the result can be shorter than the list asked
  // about.
  for (const auto& s : *summaries)
    if (auto p = playing_app_id(s)) out.push_back(std::move(*p));
  return out;
}

Json presence_json(const std::vector<PlayingApp>& playing) {
  Json out = Json::array();
  for (const auto& p : playing) {
    Json item = Json::object();
    item["steam_id"] = p.steam_id;
    item["app_id"] = p.app_id;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace qm::friends_playing
