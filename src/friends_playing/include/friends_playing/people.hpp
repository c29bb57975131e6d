#pragma once
// Whose games the friends-playing views look at: the group, or all of the
// signed-in user's Steam friends.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/db.hpp"
#include "db/error.hpp"
#include "key_store/key_store.hpp"
#include "metadata/cache.hpp"
#include "steam_api/error.hpp"
#include "steam_api/player.hpp"

namespace qm::friends_playing {

enum class Scope { Group, Friends };

// "group" or "friends", exactly (case and white space count); none otherwise.
std::optional<Scope> parse_scope(std::string_view text);

struct FriendsPlayingError {
  enum class Kind { NotSignedIn, NoApiKey, KeyStore, SteamApi, Database, Metadata };
  using Detail = std::variant<std::monostate, steam_api::SteamApiError, db::DbError, key_store::KeyStoreError,
                              metadata::MetadataError>;
  Kind kind = Kind::Database;
  Detail detail;

  static FriendsPlayingError not_signed_in() { return {Kind::NotSignedIn, std::monostate{}}; }
  static FriendsPlayingError no_api_key() { return {Kind::NoApiKey, std::monostate{}}; }
  static FriendsPlayingError key_store(key_store::KeyStoreError e) { return {Kind::KeyStore, std::move(e)}; }
  static FriendsPlayingError steam_api(steam_api::SteamApiError e) { return {Kind::SteamApi, std::move(e)}; }
  static FriendsPlayingError database(db::DbError e) { return {Kind::Database, std::move(e)}; }
  static FriendsPlayingError metadata(metadata::MetadataError e) { return {Kind::Metadata, std::move(e)}; }
};

// "not_signed_in", "no_api_key", "key_store_error", the Steam Web API
// error's own code, "db_error", or the store metadata error's own code.
std::string_view error_code(const FriendsPlayingError& e);
inline std::string_view code(const FriendsPlayingError& e) { return error_code(e); }

// The stored Steam Web API key (NoApiKey / KeyStore otherwise).
std::expected<std::string, FriendsPlayingError> require_api_key();

// The people of `scope` as SteamID64 texts, sorted by byte value without
// duplicates; the signed-in user is never among them. "group" reads only the
// group table; "friends" needs a signed-in user and the key, and asks Steam
// for the friend list (a private list is empty).
std::expected<std::vector<std::string>, FriendsPlayingError> load_people(db::Db& db, Scope scope);

// The app a summary says its player is in.
struct PlayingApp {
  std::string steam_id;
  std::uint32_t app_id = 0;

  bool operator==(const PlayingApp&) const = default;
};

// None when the summary has no game id, or one that is not a 32-bit app id.
std::optional<PlayingApp> playing_app_id(const steam_api::PlayerSummary& summary);

}  // namespace qm::friends_playing
