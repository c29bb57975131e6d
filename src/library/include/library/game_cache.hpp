#pragma once
// The cached owned games of a Steam ID (table `game_cache`), read strictly: a
// wrong storage type or an out-of-range number fails the whole read with
// DbError Sqlite. The reader takes the connection lock for its one statement
// and records nothing itself.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"

namespace qm::db {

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

// One row of `game_cache` as read, its texts viewed in the statement.
struct CachedGameView {
  std::uint32_t app_id = 0;
  std::string_view name;
  std::uint32_t playtime_minutes = 0;
  std::optional<std::string_view> icon_url;
  std::int64_t fetched_at = 0;
  std::optional<std::int64_t> last_played;
  std::uint32_t playtime_2weeks = 0;  // NULL reads as 0
};

// Hands each cached game of `steam_id` to `visit`, in the order of
// load_game_cache, with the same strict reads; the views hold during the call only.
std::expected<void, DbError> visit_game_cache(Db& db, std::string_view steam_id,
                                              const std::function<void(const CachedGameView&)>& visit);

// The cached games of `steam_id`, by name with ASCII letters compared without case.
std::expected<std::vector<CachedGame>, DbError> load_game_cache(Db& db, std::string_view steam_id);

// The first game of `games` with `app_id`; the rest are dropped.
std::optional<CachedGame> take_cached_game(std::vector<CachedGame>&& games, std::uint32_t app_id);

}  // namespace qm::db
