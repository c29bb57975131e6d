#pragma once
// The errors of the module auth: the Steam Web API key and the Steam sign-in.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "db/error.hpp"
#include "key_store/key_store.hpp"
#include "steam_api/error.hpp"

namespace qm::auth {

// The error of the OpenID sign-in callback.
struct OpenIdError {
  enum class Kind {
    Network,           // the verification request failed or its reply could not be read
    InvalidCallback,   // the callback is not a URL, or its assertion is not for this attempt
    BadSignature,      // Steam did not confirm the assertion
    MalformedSteamId,  // the claimed identifier does not end in a SteamID64
    UnexpectedMode,    // "openid.mode" is not "id_res"
  };
  Kind kind = Kind::InvalidCallback;
  std::string message;              // Network: the HTTP client's error text
  std::optional<std::string> mode;  // UnexpectedMode: the received mode, none when missing

  static OpenIdError network(std::string why) { return {Kind::Network, std::move(why), {}}; }
  static OpenIdError invalid_callback() { return {Kind::InvalidCallback, {}, {}}; }
  static OpenIdError bad_signature() { return {Kind::BadSignature, {}, {}}; }
  static OpenIdError malformed_steam_id() { return {Kind::MalformedSteamId, {}, {}}; }
  static OpenIdError unexpected_mode(std::optional<std::string> mode) { return {Kind::UnexpectedMode, {}, std::move(mode)}; }
};

// "network_error", "invalid_callback", "bad_signature", "malformed_steam_id" or "unexpected_mode".
std::string_view code(const OpenIdError& e);

struct AuthError {
  enum class Kind { KeyStore, SteamApi, OpenId, Database, NoApiKey, NoPlayer };
  using Detail = std::variant<std::monostate, key_store::KeyStoreError, steam_api::SteamApiError, OpenIdError,
                              db::DbError, std::string /* NoPlayer: the SteamID64 */>;
  Kind kind = Kind::NoApiKey;
  Detail detail;

  static AuthError key_store(key_store::KeyStoreError e) { return {Kind::KeyStore, std::move(e)}; }
  static AuthError steam_api(steam_api::SteamApiError e) { return {Kind::SteamApi, std::move(e)}; }
  static AuthError openid(OpenIdError e) { return {Kind::OpenId, std::move(e)}; }
  static AuthError database(db::DbError e) { return {Kind::Database, std::move(e)}; }
  static AuthError no_api_key() { return {Kind::NoApiKey, std::monostate{}}; }
  static AuthError no_player(std::string steam_id) { return {Kind::NoPlayer, std::move(steam_id)}; }
};

// The wire code: "key_store_error", the wrapped Steam Web API or OpenID
// error's code, "db_error", "no_api_key" or "no_player".
std::string_view error_code(const AuthError& e);
inline std::string_view code(const AuthError& e) { return error_code(e); }

}  // namespace qm::auth
