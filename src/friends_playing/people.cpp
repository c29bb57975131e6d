/*
 * Turns a scope into the Steam IDs of its people and holds the small helpers both answers about
 * them build on: the key lookup, the error codes and the reading of a player summary. The group
 * comes from the database alone, while friends need a signed-in user, an API key and a request to
 * Steam. Either way load_people hands back a sorted list without duplicates.
 */
#include "friends_playing/people.hpp"

#include <algorithm>

#include "auth/user.hpp"
#include "group/members.hpp"
#include "group/steam.hpp"
#include "steam_api/friends.hpp"

namespace qm::friends_playing {

// Only the exact lower-case words match: "Group" gives nullopt, as does an empty text.
std::optional<Scope> parse_scope(std::string_view text) {
  if (text == "group") return Scope::Group;
  if (text == "friends") return Scope::Friends;
  return std::nullopt;
}

std::string_view error_code(const FriendsPlayingError& e) {
  switch (e.kind) {
    case FriendsPlayingError::Kind::NotSignedIn: return "not_signed_in";
    case FriendsPlayingError::Kind::NoApiKey: return "no_api_key";
    case FriendsPlayingError::Kind::KeyStore: return "key_store_error";
    case FriendsPlayingError::Kind::SteamApi:
      // get_if gives null when detail holds another type, so the general code below covers an
      // error that carries no Steam detail.
      if (auto* s = std::get_if<steam_api::SteamApiError>(&e.detail)) return steam_api::code(*s);
      return "network_error";
    case FriendsPlayingError::Kind::Database: return "db_error";
    case FriendsPlayingError::Kind::Metadata:
      if (auto* m = std::get_if<metadata::MetadataError>(&e.detail)) return metadata::error_code(*m);
      return "db_error";
  }
  return "db_error";
}

std::expected<std::string, FriendsPlayingError> require_api_key() {
  auto key = key_store::steam_api_key();
  if (!key) return std::unexpected(FriendsPlayingError::key_store(std::move(key.error())));
  // Two layers are opened here: the outer one fails when the store cannot be read, the inner one
  // is empty when no key is stored. Each has its own error.
  if (!*key) return std::unexpected(FriendsPlayingError::no_api_key());
  return std::move(**key);
}

std::expected<std::vector<std::string>, FriendsPlayingError> load_people(db::Db& db, Scope scope) {
  std::vector<std::string> people;
  if (scope == Scope::Group) {
    auto members = group::load_members(db);
    if (!members) return std::unexpected(FriendsPlayingError::database(std::move(members.error())));
    people.reserve(members->size());
    for (auto& m : *members) people.push_back(std::move(m.steam_id));
  } else {
    auto user = db::load_current_user(db);
    if (!user) return std::unexpected(FriendsPlayingError::database(std::move(user.error())));
    if (!*user) return std::unexpected(FriendsPlayingError::not_signed_in());
    auto key = require_api_key();
    if (!key) return std::unexpected(std::move(key.error()));
    auto friends = steam_api::get_friend_list(*key, (*user)->steam_id);
    if (!friends) return std::unexpected(FriendsPlayingError::steam_api(std::move(friends.error())));
    people.reserve(friends->size());
    for (auto& f : *friends) people.push_back(std::move(f.steamid));
  }
  // unique removes only neighbours that are equal, so the sort must come first: 9, 1, 9 becomes 1,
  // 9, 9 and then 1, 9. The fixed order also lets callers compare two lists directly.
  std::sort(people.begin(), people.end());
  people.erase(std::unique(people.begin(), people.end()), people.end());
  return people;
}

std::optional<PlayingApp> playing_app_id(const steam_api::PlayerSummary& summary) {
  if (!summary.gameid) return std::nullopt;
  // A gameid can be present and still not parse as an app id; such a person counts as not playing.
  auto app = group::parse_app_id(*summary.gameid);
  if (!app) return std::nullopt;
  return PlayingApp{summary.steamid, *app};
}

}  // namespace qm::friends_playing
