/*
 * Checks, stores, reads and removes the Steam Web API key. Storing and forgetting change the
 * credential store first and the process-wide cache second, so a failed store operation leaves the
 * cache as it was. check_and_store_api_key reports failures inside its JSON answer, while the
 * other operations return an AuthError.
 */
#include "auth/api_key.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/utf8.hpp"
#include "key_store/key_store.hpp"
#include "steam_api/player.hpp"

namespace qm::auth {

namespace {

// valid is derived from error, so the two members cannot contradict each other.
Json key_answer(std::optional<std::string_view> error) {
  Json j = Json::object();
  j["valid"] = !error.has_value();
  j["error"] = error ? Json(std::string(*error)) : Json(nullptr);
  return j;
}

}  // namespace

std::string_view trim_key(std::string_view key) { return utf8::trim(key); }

std::expected<void, AuthError> store_api_key(std::string_view key) {
  if (auto r = key_store::set(key_store::STEAM_API_KEY, key); !r) return std::unexpected(AuthError::key_store(r.error()));
  key_store::set_cached_steam_api_key(std::string(key));
  return {};
}

std::expected<void, AuthError> forget_api_key() {
  if (auto r = key_store::remove(key_store::STEAM_API_KEY); !r) return std::unexpected(AuthError::key_store(r.error()));
  key_store::set_cached_steam_api_key(std::nullopt);
  return {};
}

std::expected<std::string, AuthError> require_api_key() {
  auto key = key_store::steam_api_key();
  if (!key) return std::unexpected(AuthError::key_store(key.error()));
  // The outer result tells whether the store could be read, the inner optional whether it held a
  // key.
  if (!*key) return std::unexpected(AuthError::no_api_key());
  return std::move(**key);
}

Json check_and_store_api_key(std::string_view raw) {
  const std::string key(trim_key(raw));
  if (key.empty()) return key_answer("empty_key");
  // Every failure up to here and below returns before store_api_key, so a key stored earlier
  // survives a bad paste.
  auto players = steam_api::get_player_summaries(key, {KEY_CHECK_STEAM_ID});
  if (!players) return key_answer(steam_api::code(players.error()));
  if (players->empty()) return key_answer("validation_empty_response");
  if (auto stored = store_api_key(key); !stored) return key_answer(error_code(stored.error()));
  return key_answer(std::nullopt);
}

Json api_key_status_json() {
  auto key = key_store::steam_api_key();
  Json j = Json::object();
  // The value itself stays out of the answer.
  j["present"] = key.has_value() && key->has_value();
  return j;
}

}  // namespace qm::auth
