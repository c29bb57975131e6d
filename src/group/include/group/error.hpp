#pragma once
// The error of the group's commands.
#include <string>
#include <string_view>
#include <variant>

#include "db/error.hpp"
#include "key_store/key_store.hpp"
#include "steam_api/error.hpp"

namespace qm::group {

struct GroupError {
  enum class Kind {
    NotSignedIn,
    NoApiKey,
    GroupFull,
    VanityNotResolved,  // detail: the trimmed input
    SelfAdd,
    NoPlayer,  // detail: the Steam ID that was looked up
    SteamApi,
    Database,
    KeyStore,
  };
  using Detail =
      std::variant<std::monostate, std::string, steam_api::SteamApiError, db::DbError, key_store::KeyStoreError>;
  Kind kind = Kind::Database;
  Detail detail;

  static GroupError not_signed_in() { return {Kind::NotSignedIn, std::monostate{}}; }
  static GroupError no_api_key() { return {Kind::NoApiKey, std::monostate{}}; }
  static GroupError group_full() { return {Kind::GroupFull, std::monostate{}}; }
  static GroupError vanity_not_resolved(std::string input) { return {Kind::VanityNotResolved, std::move(input)}; }
  static GroupError self_add() { return {Kind::SelfAdd, std::monostate{}}; }
  static GroupError no_player(std::string steam_id) { return {Kind::NoPlayer, std::move(steam_id)}; }
  static GroupError steam_api(steam_api::SteamApiError e) { return {Kind::SteamApi, std::move(e)}; }
  static GroupError database(db::DbError e) { return {Kind::Database, std::move(e)}; }
  static GroupError key_store(key_store::KeyStoreError e) { return {Kind::KeyStore, std::move(e)}; }
};

// "not_signed_in", "no_api_key", "group_full", "vanity_not_resolved",
// "self_add", "no_player", the Steam Web API error's own code, "db_error" or
// "key_store_error".
std::string_view error_code(const GroupError& e);
inline std::string_view code(const GroupError& e) { return error_code(e); }

}  // namespace qm::group
