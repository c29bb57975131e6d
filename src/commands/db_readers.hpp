#pragma once
// Database readers shared by many modules: the signed-in Steam user, the
// cached owned games of a Steam ID and the cached store metadata of apps.
// Each takes the connection lock for one statement and its rows, reads every
// column strictly (a wrong storage type or an out-of-range number fails the
// whole read with DbError Sqlite) and records nothing itself.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"

namespace qm::db {

// The row of `user`.
struct User {
  std::string steam_id;
  std::string persona_name;
  std::string avatar_url;
  bool game_details_private = false;  // any non-zero integer is true
  std::int64_t created_at = 0;

  bool operator==(const User&) const = default;
};

// One owned game of one Steam ID in `game_cache`.
struct CachedGame {
  std::uint32_t app_id = 0;
  std::string name;
  std::uint32_t playtime_minutes = 0;
  std::optional<std::string> icon_url;
  std::int64_t fetched_at = 0;
  std::optional<std::int64_t> last_played;
  std::uint32_t playtime_2weeks = 0;  // NULL reads as 0

  bool operator==(const CachedGame&) const = default;
};

// The cached store metadata of one app in `app_metadata`.
struct AppMetadata {
  std::uint32_t app_id = 0;
  std::optional<bool> is_multiplayer;
  std::optional<std::string> category_ids;
  std::int64_t fetched_at = 0;
  std::optional<std::int64_t> price_cents;
  std::optional<std::string> price_currency;
  std::optional<std::int32_t> discount_percent;
  std::optional<std::int64_t> price_fetched_at;
  std::optional<std::string> cover_url;
  std::optional<std::string> header_url;
  std::optional<std::string> tag_ids;
  std::optional<std::string> hero_url;
  std::optional<std::string> price_region;

  bool operator==(const AppMetadata&) const = default;
};

// The signed-in user; none when `user` is empty.
std::expected<std::optional<User>, DbError> load_current_user(Db& db);

// The cached games of `steam_id`, by name with ASCII letters compared without case.
std::expected<std::vector<CachedGame>, DbError> load_game_cache(Db& db, std::string_view steam_id);

// The first game of `games` with `app_id`; the rest are dropped.
std::optional<CachedGame> take_cached_game(std::vector<CachedGame>&& games, std::uint32_t app_id);

// The rows that exist for `app_ids` (each once, ascending app id). An empty
// list answers at once without touching the database; more ids than the
// engine's bound-parameter limit fail when the statement is prepared.
std::expected<std::vector<AppMetadata>, DbError> load_app_metadata(Db& db, std::span<const std::uint32_t> app_ids);

// Strict readers of one column, for other modules' rows: an integer column
// holding a value outside the target type is an error.
std::expected<std::uint32_t, DbError> col_u32(const Statement& st, int i);
std::expected<std::optional<std::uint32_t>, DbError> col_opt_u32(const Statement& st, int i);
std::expected<std::optional<std::int32_t>, DbError> col_opt_i32(const Statement& st, int i);

}  // namespace qm::db
