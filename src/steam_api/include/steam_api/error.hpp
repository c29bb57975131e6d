#pragma once
// The error of one Steam Web API call.
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::steam_api {

struct SteamApiError {
  enum class Kind {
    Network,        // sending failed, timed out, or the reply could not be read or decoded
    InvalidApiKey,  // 401 or 403: Steam refused the key
    Status,         // any other status outside 200..299
    NotFound,       // raised by callers that wrap this error
  };
  Kind kind = Kind::Network;
  // Network: the HTTP client's error text or what could not be decoded;
  // NotFound: what was not found. Never holds a URL, a header or a body.
  std::string message;
  std::uint16_t status = 0;  // Status only

  static SteamApiError network(std::string why) { return {Kind::Network, std::move(why), 0}; }
  static SteamApiError invalid_api_key() { return {Kind::InvalidApiKey, {}, 0}; }
  static SteamApiError status_code(std::uint16_t status) { return {Kind::Status, {}, status}; }
  static SteamApiError not_found(std::string what) { return {Kind::NotFound, std::move(what), 0}; }
};

// "network_error", "invalid_api_key", "steam_error" or "not_found".
std::string_view code(const SteamApiError& e);

}  // namespace qm::steam_api
