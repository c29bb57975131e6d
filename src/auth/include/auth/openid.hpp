#pragma once
// Steam sign-in by OpenID 2.0: the login URL, the callback's assertion and
// its verification with Steam.
//
// Besides Steam's confirmation of the signature, an assertion is accepted
// only when it was made for this attempt: its "openid.return_to" is exactly
// the return address the attempt issued, its "openid.op_endpoint" is
// Steam's endpoint, its "openid.claimed_id" is Steam's identifier address
// followed by a SteamID64 and equals its "openid.identity", "openid.signed"
// covers those four fields and the response nonce and association handle,
// and no assertion with the same response nonce was accepted before by this
// process (a replayed assertion signs nobody in twice). The verification request
// always goes to Steam's fixed endpoint, never to an address the callback
// names.
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "auth/error.hpp"

namespace qm::auth::openid {

inline constexpr const char* NAMESPACE = "http://specs.openid.net/auth/2.0";
inline constexpr const char* IDENTIFIER_SELECT = "http://specs.openid.net/auth/2.0/identifier_select";

using Params = std::map<std::string, std::string>;

// What every claimed identifier of Steam looks like: this address, then the
// 17 digits of a SteamID64.
inline constexpr std::string_view CLAIMED_ID_PREFIX = "https://steamcommunity.com/openid/id/";
inline constexpr std::size_t STEAM_ID_DIGITS = 17;

// Steam's OpenID endpoint: the community's "/openid/login".
std::string endpoint();
// "http://localhost:{port}/auth/callback".
std::string return_to(std::uint16_t port);
// "http://localhost:{port}/".
std::string realm(std::uint16_t port);
// The endpoint with the checkid_setup query (ns, mode, return_to, realm,
// identity, claimed_id), form-encoded.
std::string login_url(std::uint16_t port);

// The SteamID64 at the end of a claimed identifier: the part after its last
// "/" (all of it when there is none), at least 10 ASCII digits.
std::expected<std::string, OpenIdError> steam_id_from_claimed_id(std::string_view claimed_id);

// The request target of the first line of the request text ("/" when the
// line has no second word).
std::string request_target(std::string_view request_text);

// Parses "http://localhost:{port}{target}" and decodes its query into a map
// (a repeated name keeps its last value). InvalidCallback when it is not a URL.
std::expected<Params, OpenIdError> callback_params(std::string_view target, std::uint16_t port);

// The mode, the claimed identifier and the binding of the assertion to this
// attempt; the SteamID64 when they hold.
std::expected<std::string, OpenIdError> check_assertion(const Params& params, std::uint16_t port);

// Whether an assertion with this response nonce was accepted before.
bool nonce_accepted(std::string_view nonce);
// Records the nonce of an assertion Steam confirmed; false when it was
// already there (the same assertion, replayed).
bool accept_nonce(std::string_view nonce);

// True when a line of `reply`, split at its first colon, reads
// "is_valid" : "true" (both sides trimmed).
bool reply_confirms(std::string_view reply);

// Asks Steam whether it made this assertion: the received pairs with
// "openid.mode" = "check_authentication", POSTed form-encoded to endpoint().
std::expected<void, OpenIdError> verify_with_steam(const Params& params);

}  // namespace qm::auth::openid
