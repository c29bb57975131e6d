/*
 * Reads and writes lighting data in the database: a theme and an automatic palette per game, a
 * default theme from the settings, and gain corrections per device fan. The per-game loaders share
 * a query helper that turns failures into no value, while their savers share one that hands the
 * error back. Theme and palette sit in the same row, so each upsert leaves the other's column
 * alone. Calibration is treated as a whole table: loaded in key order, and saved by clearing and
 * refilling it within one transaction.
 */
#include "lighting/store.hpp"

#include <limits>

#include "lighting/string_list.hpp"

namespace qm::lighting {

namespace {

// The text column of the game's row; none for no row, NULL, another type
// or any failure. The lock is held for the statement only.
std::optional<std::string> game_column(db::Db& db, std::string_view sql, std::uint32_t app_id) {
  auto conn = db.lock();
  if (!conn) return std::nullopt;
  auto st = (*conn)->prepare_cached(sql);
  if (!st || !st->bind(1, app_id)) return std::nullopt;
  auto row = st->step();
  // The first test catches a failed step, the second a query that found no row.
  if (!row || !*row) return std::nullopt;
  auto text = st->col_opt_text(0);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Runs one statement that returns no rows, its values bound in order.
template <class... Args>
std::expected<void, db::DbError> run_one(db::Db& db, std::string_view sql, const Args&... args) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  auto st = (*conn)->prepare_cached(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(args...); !b) return b;
  return st->run();
}

}  // namespace

namespace theme {

std::optional<Theme> load_game_theme(db::Db& db, std::uint32_t app_id) {
  auto text = game_column(db, "SELECT theme_json FROM game_lighting WHERE app_id = ?", app_id);
  if (!text) return std::nullopt;
  return parse_valid(*text);
}

// A stored empty JSON array gives an empty list, which differs from no value. The strings are not
// checked to be colours here.
std::optional<std::vector<std::string>> load_auto_palette(db::Db& db, std::uint32_t app_id) {
  auto text = game_column(db, "SELECT auto_palette FROM game_lighting WHERE app_id = ?", app_id);
  if (!text) return std::nullopt;
  auto list = json::parse_string_list(*text);
  if (!list) return std::nullopt;
  return std::move(*list);
}

// A failed settings read is returned as an error; a missing setting is a success that holds no
// theme.
std::expected<std::optional<Theme>, settings::SettingsError> load_default(db::Db& db) {
  auto text = settings::read(db, "lighting_default_theme");
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<Theme>{};
  return parse_valid(**text);
}

std::expected<void, db::DbError> save_game_theme(db::Db& db, std::uint32_t app_id,
                                                 const std::optional<std::string>& theme_json,
                                                 std::int64_t updated_at) {
  return run_one(db,
                 "INSERT INTO game_lighting (app_id, theme_json, updated_at) VALUES (?, ?, ?) "
                 "ON CONFLICT(app_id) DO UPDATE SET theme_json = excluded.theme_json, updated_at = excluded.updated_at",
                 app_id, theme_json, updated_at);
}

// The time is written only when the row is new. With 100 stored and 200 passed, an existing row
// takes the new palette but keeps 100.
std::expected<void, db::DbError> save_auto_palette(db::Db& db, std::uint32_t app_id, const std::string& palette_json,
                                                   std::int64_t updated_at) {
  return run_one(db,
                 "INSERT INTO game_lighting (app_id, auto_palette, updated_at) VALUES (?, ?, ?) "
                 "ON CONFLICT(app_id) DO UPDATE SET auto_palette = excluded.auto_palette",
                 app_id, palette_json, updated_at);
}

}  // namespace theme

namespace manager {

std::vector<Correction> load_calibration(db::Db& db) {
  auto conn = db.lock();
  if (!conn) return {};
  auto st = (*conn)->prepare_cached(
      "SELECT source, device_id, fan, gain_r, gain_g, gain_b FROM lighting_calibration "
      "ORDER BY source, device_id, fan");
  if (!st) return {};
  std::vector<Correction> out;
  for (;;) {
    auto row = st->step();
    // A failure part way drops the rows already read, so a partial table is never returned.
    if (!row) return {};
    if (!*row) break;
    auto source = st->col_text_view(0);
    auto device = st->col_text(1);
    auto fan = st->col_i64(2);
    if (!source || !device || !fan) return {};
    // Tested before the cast below, which would wrap: 4294967296 would become fan 0. One such row
    // empties the whole result.
    if (*fan < 0 || *fan > std::numeric_limits<std::uint32_t>::max()) return {};
    Correction c;
    c.device_id = std::move(*device);
    c.fan = static_cast<std::uint32_t>(*fan);
    bool in_range = true;
    for (int i = 0; i < 3; ++i) {
      auto g = st->col_f64(3 + i);
      if (!g) return {};
      c.gain[static_cast<std::size_t>(i)] = nearest_float(*g);
      const float f = c.gain[static_cast<std::size_t>(i)];
      // Written as a negation so that NaN, for which both comparisons are false, also counts as
      // out of range.
      if (!(f >= 0.0f && f <= 1.0f)) in_range = false;
    }
    auto known = parse_source(*source);
    // An unknown source or an out-of-range gain skips just this row, unlike the failures above.
    if (!known || !in_range) continue;
    c.source = *known;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace manager

namespace commands {

// Replaces the whole table, so an empty span leaves no corrections stored.
std::expected<void, db::DbError> save_calibration(db::Db& db, std::span<const Correction> corrections) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  db::Connection& c = **conn;
  auto tx = db::Transaction::begin(c, "BEGIN DEFERRED");
  if (!tx) return std::unexpected(tx.error());
  if (auto r = c.exec("DELETE FROM lighting_calibration"); !r) return r;
  auto st = c.prepare(
      "INSERT OR REPLACE INTO lighting_calibration (source, device_id, fan, gain_r, gain_g, gain_b) "
      "VALUES (?, ?, ?, ?, ?, ?)");
  if (!st) return std::unexpected(st.error());
  for (const auto& k : corrections) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    if (auto r = st->reset(); !r) return r;
    if (auto b = st->bind_all(source_name(k.source), k.device_id, static_cast<std::int64_t>(k.fan),
                              static_cast<double>(k.gain[0]), static_cast<double>(k.gain[1]),
                              static_cast<double>(k.gain[2]));
        !b)
      return b;
    if (auto r = st->run(); !r) return r;
  }
  // Reached only once the delete and every insert have succeeded; the earlier returns leave
  // without committing.
  return tx->commit();
}

}  // namespace commands
}  // namespace qm::lighting
