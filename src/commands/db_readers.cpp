/*
 * Turns SQLite rows into typed records. Each loader takes the connection lock, prepares one
 * statement, binds its parameters, and steps until no row is left, handing each row to a reader
 * that works by column position. The column helpers check the range before narrowing an integer,
 * and the first error ends the load without partial results. The lock is taken before the
 * statement is prepared, so the statement is destroyed before the lock is released.
 */
#include "commands/db_readers.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/error.hpp"

namespace qm::db {

namespace {

// Builds texts such as "value -1 at index 2 (playtime_minutes) out of range for u32". SQLite can
// return a null column name, for instance when memory runs out, hence the "?".
DbError out_of_range(const Statement& st, int i, std::int64_t v, const char* want) {
  const char* name = sqlite3_column_name(st.raw(), i);
  return DbError::sqlite(
      fmt::format("value {} at index {} ({}) out of range for {}", v, i, name ? name : "?", want));
}

// The indexes follow the SELECT list in load_game_cache, so a column added or moved there must be
// changed here too. A swap of two columns of the same type would go unnoticed.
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

// Depends on the order of the 13 columns selected in load_app_metadata, indexes 0 to 12.
std::expected<AppMetadata, DbError> read_app_metadata(const Statement& st) {
  AppMetadata m;
  QM_TRY(app_id, col_u32(st, 0));
  QM_TRY(multiplayer, st.col_opt_i64(1));
  QM_TRY(categories, st.col_opt_text(2));
  QM_TRY(fetched, st.col_i64(3));
  QM_TRY(price, st.col_opt_i64(4));
  QM_TRY(currency, st.col_opt_text(5));
  QM_TRY(discount, col_opt_i32(st, 6));
  QM_TRY(price_fetched, st.col_opt_i64(7));
  QM_TRY(cover, st.col_opt_text(8));
  QM_TRY(header, st.col_opt_text(9));
  QM_TRY(tags, st.col_opt_text(10));
  QM_TRY(hero, st.col_opt_text(11));
  QM_TRY(region, st.col_opt_text(12));
  m.app_id = app_id;
  // NULL leaves the field empty, which keeps "unknown" apart from a stored 0, meaning false.
  if (multiplayer) m.is_multiplayer = *multiplayer != 0;
  m.category_ids = std::move(categories);
  m.fetched_at = fetched;
  m.price_cents = price;
  m.price_currency = std::move(currency);
  m.discount_percent = discount;
  m.price_fetched_at = price_fetched;
  m.cover_url = std::move(cover);
  m.header_url = std::move(header);
  m.tag_ids = std::move(tags);
  m.hero_url = std::move(hero);
  m.price_region = std::move(region);
  return m;
}

// "?,?,...,?" with `n` placeholders.
std::string placeholders(std::size_t n) {
  std::string out;
  // n marks and n - 1 commas fit in n * 2 characters: for 3 the text "?,?,?" takes 5 of the 6
  // reserved.
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out.push_back(',');
    out.push_back('?');
  }
  return out;
}

}  // namespace

// The check comes before the cast because narrowing would wrap silently: a stored 4294967296 would
// read as app id 0.
std::expected<std::uint32_t, DbError> col_u32(const Statement& st, int i) {
  QM_TRY(v, st.col_i64(i));
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(out_of_range(st, i, v, "u32"));
  return static_cast<std::uint32_t>(v);
}

// NULL gives an empty optional and skips the range check, while a number out of range is still an
// error.
std::expected<std::optional<std::uint32_t>, DbError> col_opt_u32(const Statement& st, int i) {
  QM_TRY(v, st.col_opt_i64(i));
  if (!v) return std::optional<std::uint32_t>{};
  if (*v < 0 || *v > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(out_of_range(st, i, *v, "u32"));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v));
}

std::expected<std::optional<std::int32_t>, DbError> col_opt_i32(const Statement& st, int i) {
  QM_TRY(v, st.col_opt_i64(i));
  if (!v) return std::optional<std::int32_t>{};
  if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(out_of_range(st, i, *v, "i32"));
  return std::optional<std::int32_t>(static_cast<std::int32_t>(*v));
}

// LIMIT 1 has no ORDER BY, so the result is only well defined while the table holds at most one
// row.
std::expected<std::optional<User>, DbError> load_current_user(Db& db) {
  QM_TRY(conn, db.lock());
  QM_TRY(st, conn->prepare(
                    "SELECT steam_id, persona_name, avatar_url, game_details_private, created_at FROM user LIMIT 1"));
  QM_TRY(row, st.step());
  if (!row) return std::optional<User>{};
  User u;
  QM_TRY(steam_id, st.col_text(0));
  QM_TRY(persona, st.col_text(1));
  QM_TRY(avatar, st.col_text(2));
  QM_TRY(priv, st.col_i64(3));
  QM_TRY(created, st.col_i64(4));
  u.steam_id = std::move(steam_id);
  u.persona_name = std::move(persona);
  u.avatar_url = std::move(avatar);
  u.game_details_private = priv != 0;
  u.created_at = created;
  return std::optional<User>(std::move(u));
}

std::expected<std::vector<CachedGame>, DbError> load_game_cache(Db& db, std::string_view steam_id) {
  QM_TRY(conn, db.lock());
  QM_TRY(st, conn->prepare("SELECT app_id, name, playtime_minutes, icon_url, fetched_at, last_played, "
                              "playtime_2weeks FROM game_cache WHERE steam_id = ? ORDER BY name COLLATE NOCASE"));
  // Parameters count from 1, unlike the result columns, which count from 0.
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

// The list is moved into a local first, so the caller's vector is emptied whether or not a match
// is found. With duplicate ids the first entry wins.
std::optional<CachedGame> take_cached_game(std::vector<CachedGame>&& games, std::uint32_t app_id) {
  std::vector<CachedGame> owned = std::move(games);
  for (auto& g : owned)
    if (g.app_id == app_id) return std::move(g);
  return std::nullopt;
}

std::expected<std::vector<AppMetadata>, DbError> load_app_metadata(Db& db, std::span<const std::uint32_t> app_ids) {
  if (app_ids.empty()) return std::vector<AppMetadata>{};
  // Only the number of placeholders depends on the input; the ids themselves are bound as values.
  // Three ids give "IN (?,?,?)". The text is built before the lock is taken, which keeps the
  // locked time short.
  const std::string sql = fmt::format(
      "SELECT app_id, is_multiplayer, category_ids, fetched_at, price_cents, price_currency, discount_percent, "
      "price_fetched_at, cover_url, header_url, tag_ids, hero_url, price_region FROM app_metadata "
      "WHERE app_id IN ({})",
      placeholders(app_ids.size()));
  QM_TRY(conn, db.lock());
  QM_TRY(st, conn->prepare(sql));
  // The id at position 0 goes to parameter 1, and so on, so the bound count matches the
  // placeholders exactly.
  for (std::size_t i = 0; i < app_ids.size(); ++i)
    if (auto b = st.bind(static_cast<int>(i + 1), app_ids[i]); !b) return std::unexpected(b.error());
  std::vector<AppMetadata> rows;
  for (;;) {
    QM_TRY(row, st.step());
    if (!row) break;
    QM_TRY(m, read_app_metadata(st));
    rows.push_back(std::move(m));
  }
  return rows;
}

}  // namespace qm::db
