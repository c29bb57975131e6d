#include "library/game_cache.hpp"

#include "core/error.hpp"
#include "db/columns.hpp"

namespace qm::db {

namespace {

std::expected<CachedGameView, DbError> read_cached_game(const Statement& st) {
  QM_TRY(app_id, col_u32(st, 0));
  QM_TRY(name, st.col_text_view(1));
  QM_TRY(playtime, col_u32(st, 2));
  QM_TRY(icon, st.col_opt_text_view(3));
  QM_TRY(fetched, st.col_i64(4));
  QM_TRY(last_played, st.col_opt_i64(5));
  QM_TRY(two_weeks, col_opt_u32(st, 6));
  return CachedGameView{app_id, name, playtime, icon, fetched, last_played, two_weeks.value_or(0)};
}

}  // namespace

std::expected<void, DbError> visit_game_cache(Db& db, std::string_view steam_id,
                                              const std::function<void(const CachedGameView&)>& visit) {
  QM_TRY(conn, db.lock());
  QM_TRY(st, conn->prepare("SELECT app_id, name, playtime_minutes, icon_url, fetched_at, last_played, "
                              "playtime_2weeks FROM game_cache WHERE steam_id = ? ORDER BY name COLLATE NOCASE"));
  if (auto b = st.bind(1, steam_id); !b) return std::unexpected(b.error());
  for (;;) {
    QM_TRY(row, st.step());
    if (!row) break;
    QM_TRY(game, read_cached_game(st));
    visit(game);
  }
  return {};
}

std::expected<std::vector<CachedGame>, DbError> load_game_cache(Db& db, std::string_view steam_id) {
  std::vector<CachedGame> games;
  auto done = visit_game_cache(db, steam_id, [&](const CachedGameView& g) {
    games.push_back(CachedGame{g.app_id, std::string(g.name), g.playtime_minutes,
                               g.icon_url ? std::optional<std::string>(*g.icon_url) : std::nullopt, g.fetched_at,
                               g.last_played, g.playtime_2weeks});
  });
  if (!done) return std::unexpected(done.error());
  return games;
}

std::optional<CachedGame> take_cached_game(std::vector<CachedGame>&& games, std::uint32_t app_id) {
  std::vector<CachedGame> owned = std::move(games);
  for (auto& g : owned)
    if (g.app_id == app_id) return std::move(g);
  return std::nullopt;
}

}  // namespace qm::db
