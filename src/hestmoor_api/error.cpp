/*
 * Maps an error to a short code text; only the Status kind looks at the number, so 404 gives
 * not_found and 500 gives hestmoor_error.
 */
#include "hestmoor_api/error.hpp"

namespace qm::hestmoor_api {

std::string_view code(const HestmoorApiError& e) {
  switch (e.kind) {
    case HestmoorApiError::Kind::NoApiKey:
      return "no_api_key";
    case HestmoorApiError::Kind::KeyStore:
      return "key_store_error";
    case HestmoorApiError::Kind::Status:
      if (e.status == 404) return "not_found";
      if (e.status == 401) return "unauthorized";
      return "hestmoor_error";
    case HestmoorApiError::Kind::Network:
      break;
  }
  return "network_error";
}

}  // namespace qm::hestmoor_api
