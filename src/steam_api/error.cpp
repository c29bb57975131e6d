/*
 * Maps each kind of Steam API error to a fixed code, using "network_error" for a value outside the
 * enum.
 */
#include "steam_api/error.hpp"

namespace qm::steam_api {

std::string_view code(const SteamApiError& e) {
  switch (e.kind) {
    case SteamApiError::Kind::Network: return "network_error";
    case SteamApiError::Kind::InvalidApiKey: return "invalid_api_key";
    case SteamApiError::Kind::Status: return "steam_error";
    case SteamApiError::Kind::NotFound: return "not_found";
  }
  return "network_error";
}

}  // namespace qm::steam_api
