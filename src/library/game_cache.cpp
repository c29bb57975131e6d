#include "library/game_cache.hpp"

#include "core/error.hpp"
#include "db/columns.hpp"

namespace qm::db {

namespace {

std::expected<CachedGame, DbError> read_cached_game(const Statement& st) {
  CachedGame g;
  QM_TRY(app_id, col_u32(st, 0));
  QM_TRY(name, st.col_text(1));
  QM_TRY(playtime, col_u32(st, 2));
  QM_TRY(icon, st.col_opt_text(3));
  QM_TRY(fetched, st.col_i64(4));
  QM_TRY(last_played, st.col_opt_i64(5));
  QM_TRY(two_weeks, col_opt_u32(st, 6));
  g.app_id = app_id;
  g.name = std::move(name);
  g.playtime_minutes = playtime;
  g.icon_url = std::move(icon);
  g.fetched_at = fetched;
  g.last_played = last_played;
  g.playtime_2weeks = two_weeks.value_or(0);
  return g;
}

}  // namespace

std::expected<std::vector<CachedGame>, DbError> load_game_cache(Db& db, std::string_view steam_id) {
  QM_TRY(conn, db.lock());
  QM_TRY(st, conn->prepare("SELECT app_id, name, playtime_minutes, icon_url, fetched_at, last_played, "
                              "playtime_2weeks FROM game_cache WHERE steam_id = ? ORDER BY name COLLATE NOCASE"));
  if (auto b = st.bind(1, steam_id); !b) return std::unexpected(b.error());
  std::vector<CachedGame> games;
  for (;;) {
    QM_TRY(row, st.step());
    if (!row) break;
    QM_TRY(game, read_cached_game(st));
    games.push_back(std::move(game));
  }
  return games;
}

std::optional<CachedGame> take_cached_game(std::vector<CachedGame>&& games, std::uint32_t app_id) {
  std::vector<CachedGame> owned = std::move(games);
  for (auto& g : owned)
    if (g.app_id == app_id) return std::move(g);
  return std::nullopt;
}

}  // namespace qm::db
