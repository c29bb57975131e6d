#pragma once
// The error of every request to the maker's web API (the polls excepted,
// which map their failures themselves).
#include <cstdint>
#include <string>
#include <string_view>

#include "key_store/key_store.hpp"

namespace qm::hestmoor_api {

struct HestmoorApiError {
  enum class Kind {
    Network,   // the HTTP layer failed, or a 2xx reply could not be read or decoded
    NoApiKey,  // the request needs the Steam Web API key and none is stored; nothing was sent
    KeyStore,  // the credential store failed; nothing was sent
    Status,    // a status outside 200..299; its body was not read
  };
  Kind kind = Kind::Network;
  // Network: what failed (the HTTP layer's text or the member that did not
  // decode); KeyStore: the store's text. Never a URL, a header or a body.
  std::string message;
  std::uint16_t status = 0;  // Status only

  static HestmoorApiError network(std::string why) { return {Kind::Network, std::move(why), 0}; }
  static HestmoorApiError no_api_key() { return {Kind::NoApiKey, {}, 0}; }
  static HestmoorApiError key_store(const key_store::KeyStoreError& e) {
    return {Kind::KeyStore, key_store::message(e), 0};
  }
  static HestmoorApiError status_code(std::uint16_t status) { return {Kind::Status, {}, status}; }

  bool is_status(std::uint16_t s) const { return kind == Kind::Status && status == s; }
};

// "network_error", "no_api_key", "key_store_error", "not_found" (404),
// "unauthorized" (401) or "hestmoor_error" (any other status).
std::string_view code(const HestmoorApiError& e);

}  // namespace qm::hestmoor_api
