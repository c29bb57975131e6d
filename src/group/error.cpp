/*
 * Maps each kind of group error to the fixed text code that callers pass on, with Steam errors
 * keeping their own more precise code.
 */
#include "group/error.hpp"

namespace qm::group {

std::string_view error_code(const GroupError& e) {
  switch (e.kind) {
    case GroupError::Kind::NotSignedIn: return "not_signed_in";
    case GroupError::Kind::NoApiKey: return "no_api_key";
    case GroupError::Kind::GroupFull: return "group_full";
    case GroupError::Kind::VanityNotResolved: return "vanity_not_resolved";
    case GroupError::Kind::SelfAdd: return "self_add";
    case GroupError::Kind::NoPlayer: return "no_player";
    case GroupError::Kind::SteamApi:
      // The pointer is null if detail holds no Steam error; the general network code is used then.
      if (auto* s = std::get_if<steam_api::SteamApiError>(&e.detail)) return steam_api::code(*s);
      return "network_error";
    case GroupError::Kind::Database: return "db_error";
    case GroupError::Kind::KeyStore: return "key_store_error";
  }
  return "db_error";
}

}  // namespace qm::group
