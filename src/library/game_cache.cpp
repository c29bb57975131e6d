/*
 * Reads one Steam ID's cached games row by row, trying a quick reader on the raw SQLite values
 * before a strict one. visit_game_cache runs the query and lends each row to a callback;
 * load_game_cache is built on it and copies the lent texts into strings of its own. Both readers
 * depend on the column order of that one SELECT. A row the quick reader turns down is read a
 * second time, which yields either the game or the error.
 */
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

// The reads of read_cached_game for a row whose values all have the types and
// ranges it takes, straight from the values; false for any other row, which
// read_cached_game then reads (and fails with its error).
bool read_plain_game(sqlite3_stmt* st, CachedGameView& g) {
  // Each column's value is taken once; its type decides.
  sqlite3_value* v[7];
  int t[7];
  for (int i = 0; i < 7; ++i) {
    v[i] = sqlite3_column_value(st, i);
    t[i] = sqlite3_value_type(v[i]);
  }
  auto u32 = [](std::int64_t n) { return n >= 0 && n <= 0xFFFFFFFFLL; };
  auto text = [&](int i) {
    // The text call comes before the byte count, because it may convert the value to UTF-8 and so
    // change its length.
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v[i]));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v[i]))) : std::string_view();
  };
  if (t[0] != SQLITE_INTEGER || t[1] != SQLITE_TEXT || t[2] != SQLITE_INTEGER ||
      (t[3] != SQLITE_TEXT && t[3] != SQLITE_NULL) || t[4] != SQLITE_INTEGER ||
      (t[5] != SQLITE_INTEGER && t[5] != SQLITE_NULL) || (t[6] != SQLITE_INTEGER && t[6] != SQLITE_NULL))
    return false;
  const std::int64_t app_id = sqlite3_value_int64(v[0]);
  const std::int64_t playtime = sqlite3_value_int64(v[2]);
  const std::int64_t two_weeks = t[6] == SQLITE_NULL ? 0 : sqlite3_value_int64(v[6]);
  // 4294967295 still fits, while -1 or 4294967296 returns false before anything is written to g.
  if (!u32(app_id) || !u32(playtime) || !u32(two_weeks)) return false;
  g.app_id = static_cast<std::uint32_t>(app_id);
  g.name = text(1);
  g.playtime_minutes = static_cast<std::uint32_t>(playtime);
  // The caller reuses g from row to row, so a NULL must clear the icon left by the previous one.
  if (t[3] == SQLITE_NULL)
    g.icon_url.reset();
  else
    g.icon_url = text(3);
  g.fetched_at = sqlite3_value_int64(v[4]);
  if (t[5] == SQLITE_NULL)
    g.last_played.reset();
  else
    g.last_played = sqlite3_value_int64(v[5]);
  g.playtime_2weeks = static_cast<std::uint32_t>(two_weeks);
  return true;
}

}  // namespace

std::expected<void, DbError> visit_game_cache(Db& db, std::string_view steam_id,
                                              const std::function<void(const CachedGameView&)>& visit) {
  QM_TRY(conn, db.lock());
  QM_TRY(st, conn->prepare_cached("SELECT app_id, name, playtime_minutes, icon_url, fetched_at, last_played, "
                                     "playtime_2weeks FROM game_cache WHERE steam_id = ? ORDER BY name COLLATE NOCASE"));
  if (auto b = st.bind(1, steam_id); !b) return std::unexpected(b.error());
  CachedGameView game;
  for (;;) {
    QM_TRY(row, st.step());
    if (!row) break;
    if (!read_plain_game(st.raw(), game)) {
      QM_TRY(strict, read_cached_game(st));
      game = strict;
    }
    // The connection and statement are still held here, so visit runs under the connection lock; a
    // later bad row cannot take back games already handed over.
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

// Moves the list into a local first, so the caller's vector gives up its games even when no id
// matches.
std::optional<CachedGame> take_cached_game(std::vector<CachedGame>&& games, std::uint32_t app_id) {
  std::vector<CachedGame> owned = std::move(games);
  for (auto& g : owned)
    if (g.app_id == app_id) return std::move(g);
  return std::nullopt;
}

}  // namespace qm::db
