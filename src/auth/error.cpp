/*
 * Maps sign-in and key errors to the short codes the page receives. error_code unwraps Steam API
 * and OpenID errors to their own codes, but database and key store errors collapse into one code
 * each.
 */
#include "auth/error.hpp"

namespace qm::auth {

std::string_view code(const OpenIdError& e) {
  switch (e.kind) {
    case OpenIdError::Kind::Network: return "network_error";
    case OpenIdError::Kind::InvalidCallback: return "invalid_callback";
    case OpenIdError::Kind::BadSignature: return "bad_signature";
    case OpenIdError::Kind::MalformedSteamId: return "malformed_steam_id";
    case OpenIdError::Kind::UnexpectedMode: return "unexpected_mode";
  }
  // Reached only if kind holds a value outside the enumerators.
  return "invalid_callback";
}

std::string_view error_code(const AuthError& e) {
  switch (e.kind) {
    case AuthError::Kind::KeyStore: return "key_store_error";
    case AuthError::Kind::SteamApi:
      // kind and detail are separate fields, so a mismatched pair gets the fallback code below.
      if (auto* s = std::get_if<steam_api::SteamApiError>(&e.detail)) return steam_api::code(*s);
      return "network_error";
    case AuthError::Kind::OpenId:
      if (auto* o = std::get_if<OpenIdError>(&e.detail)) return code(*o);
      return "invalid_callback";
    case AuthError::Kind::Database: return "db_error";
    case AuthError::Kind::NoApiKey: return "no_api_key";
    case AuthError::Kind::NoPlayer: return "no_player";
  }
  return "db_error";
}

}  // namespace qm::auth
