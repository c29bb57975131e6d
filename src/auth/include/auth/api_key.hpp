#pragma once
// The user's Steam Web API key: checked against Steam before it is kept,
// kept in the credential store entry "steam-api-key" (never in the
// database), and mirrored in the key store's process-wide cache.
#include <expected>
#include <string>
#include <string_view>

#include "auth/error.hpp"
#include "core/json.hpp"

namespace qm::auth {

// The public profile a pasted key is tested with.
inline constexpr const char* KEY_CHECK_STEAM_ID = "76561197960435530";

// Writes the entry; only when that worked, the cached key becomes `key`.
std::expected<void, AuthError> store_api_key(std::string_view key);

// Deletes the entry (a missing one counts as deleted); only when that
// worked, the cached key becomes none.
std::expected<void, AuthError> forget_api_key();

// The stored key; NoApiKey when none is stored, KeyStore when the store fails.
std::expected<std::string, AuthError> require_api_key();

// `key` without Unicode white space at both ends.
std::string_view trim_key(std::string_view key);

// What api_key_set answers: {"valid": bool, "error": code or null}. The key
// is trimmed, tested with one GetPlayerSummaries call and stored only when
// Steam returned a player for it.
Json check_and_store_api_key(std::string_view key);

// What api_key_status answers: {"present": bool}; a store failure reads as false.
Json api_key_status_json();

}  // namespace qm::auth
