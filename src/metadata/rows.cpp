/*
 * Reads stored app metadata for a list of app ids. `visit_app_metadata` prepares one query per
 * chunk of ids and hands each row to a callback as a view, decoding it with `read_plain_row` and
 * turning to `read_app_metadata_view` when that declines. `load_app_metadata` sits on top and
 * copies the views into owned rows. The column numbers in both decoders follow the order of the
 * SELECT list, so the three must change together.
 */
#include "metadata/rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/error.hpp"
#include "db/columns.hpp"

namespace qm::db {

namespace {

// Reads through the checked column helpers and stops at the first column that fails, handing its
// error up.
std::expected<AppMetadataView, DbError> read_app_metadata_view(const Statement& st) {
  QM_TRY(app_id, col_u32(st, 0));
  QM_TRY(multiplayer, st.col_opt_i64(1));
  QM_TRY(categories, st.col_opt_text_view(2));
  QM_TRY(fetched, st.col_i64(3));
  QM_TRY(price, st.col_opt_i64(4));
  QM_TRY(currency, st.col_opt_text_view(5));
  QM_TRY(discount, col_opt_i32(st, 6));
  QM_TRY(price_fetched, st.col_opt_i64(7));
  QM_TRY(cover, st.col_opt_text_view(8));
  QM_TRY(header, st.col_opt_text_view(9));
  QM_TRY(tags, st.col_opt_text_view(10));
  QM_TRY(hero, st.col_opt_text_view(11));
  QM_TRY(region, st.col_opt_text_view(12));
  AppMetadataView m;
  m.app_id = app_id;
  // NULL leaves the flag unset, which differs from a stored 0: 0 gives false, any other number
  // true.
  if (multiplayer) m.is_multiplayer = *multiplayer != 0;
  m.category_ids = categories;
  m.fetched_at = fetched;
  m.price_cents = price;
  m.price_currency = currency;
  m.discount_percent = discount;
  m.price_fetched_at = price_fetched;
  m.cover_url = cover;
  m.header_url = header;
  m.tag_ids = tags;
  m.hero_url = hero;
  m.price_region = region;
  return m;
}

// The reads of read_app_metadata_view for a row whose values all have the
// types and ranges it takes, straight from the values; false for any other
// row, which read_app_metadata_view then reads (and fails with its error).
bool read_plain_row(sqlite3_stmt* st, AppMetadataView& m) {
  // Must equal the number of columns in the SELECT of `visit_app_metadata`.
  constexpr int COLUMNS = 13;
  sqlite3_value* v[COLUMNS];
  int t[COLUMNS];
  for (int i = 0; i < COLUMNS; ++i) {
    v[i] = sqlite3_column_value(st, i);
    t[i] = sqlite3_value_type(v[i]);
  }
  auto text = [&](int i) -> std::optional<std::string_view> {
    if (t[i] == SQLITE_NULL) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v[i]));
    // The text is fetched before its length, since SQLite's byte count refers to the form last
    // asked for. The view points into SQLite's memory and lasts until the statement moves on.
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v[i]))) : std::string_view();
  };
  auto integer = [&](int i) -> std::optional<std::int64_t> {
    if (t[i] == SQLITE_NULL) return std::nullopt;
    return sqlite3_value_int64(v[i]);
  };
  // Integer columns: 0 and 3 never NULL; 1, 4, 6 and 7 may be. The rest are texts or NULL.
  if (t[0] != SQLITE_INTEGER || t[3] != SQLITE_INTEGER) return false;
  for (int i : {1, 4, 6, 7})
    if (t[i] != SQLITE_INTEGER && t[i] != SQLITE_NULL) return false;
  for (int i : {2, 5, 8, 9, 10, 11, 12})
    if (t[i] != SQLITE_TEXT && t[i] != SQLITE_NULL) return false;
  const std::int64_t app_id = sqlite3_value_int64(v[0]);
  // An app id must fit 32 unsigned bits: 4294967295 passes, 4294967296 sends the row to the strict
  // reader.
  if (app_id < 0 || app_id > 0xFFFFFFFFLL) return false;
  const auto discount = integer(6);
  if (discount && (*discount < INT32_MIN || *discount > INT32_MAX)) return false;
  // Writing starts once the checks have passed, so a false return leaves `m` untouched. From here
  // every column is assigned, NULL ones as nullopt, because the caller reuses `m` and an old value
  // would otherwise leak into the next row.
  m.app_id = static_cast<std::uint32_t>(app_id);
  const auto multiplayer = integer(1);
  m.is_multiplayer = multiplayer ? std::optional<bool>(*multiplayer != 0) : std::nullopt;
  m.category_ids = text(2);
  m.fetched_at = sqlite3_value_int64(v[3]);
  m.price_cents = integer(4);
  m.price_currency = text(5);
  m.discount_percent = discount ? std::optional<std::int32_t>(static_cast<std::int32_t>(*discount)) : std::nullopt;
  m.price_fetched_at = integer(7);
  m.cover_url = text(8);
  m.header_url = text(9);
  m.tag_ids = text(10);
  m.hero_url = text(11);
  m.price_region = text(12);
  return true;
}

// "?,?,...,?" with `n` placeholders.
std::string placeholders(std::size_t n) {
  // For n = 3 this gives "?,?,?", five characters; the reserve of 2n leaves one spare.
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out.push_back(',');
    out.push_back('?');
  }
  return out;
}

}  // namespace

// Ids without a row are skipped silently, so the callback may run fewer times than there are ids.
// An error ends the walk, but rows visited before it have already been delivered.
std::expected<void, DbError> visit_app_metadata(Db& db, std::span<const std::uint32_t> app_ids,
                                                const std::function<void(const AppMetadataView&)>& visit) {
  if (app_ids.empty()) return {};
  // The ids once each, ascending, read in chunks the engine can bind: each
  // chunk's rows come by ascending app id and the chunks follow each other,
  // so every list, however long, gives its rows once each in app id order.
  std::vector<std::uint32_t> ids(app_ids.begin(), app_ids.end());
  if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
  // `unique` drops adjacent equals only, so it relies on the sort above: 7, 3, 7 becomes 3, 7, 7
  // and then 3, 7.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  constexpr std::size_t CHUNK = MAX_PARAMS;
  // The connection is held until the last chunk is done, which includes the time spent in `visit`.
  QM_TRY(conn, db.lock());
  for (std::size_t start = 0; start < ids.size(); start += CHUNK) {
    // The last chunk may be shorter: with 2 * CHUNK + 1 ids the third query has a single
    // placeholder.
    const std::size_t n = std::min(CHUNK, ids.size() - start);
    const std::string sql = fmt::format(
        "SELECT app_id, is_multiplayer, category_ids, fetched_at, price_cents, price_currency, discount_percent, "
        "price_fetched_at, cover_url, header_url, tag_ids, hero_url, price_region FROM app_metadata "
        "WHERE app_id IN ({}) ORDER BY app_id",
        placeholders(n));
    QM_TRY(st, conn->prepare(sql));
    // SQLite numbers parameters from 1, hence i + 1 for the id at start + i.
    for (std::size_t i = 0; i < n; ++i)
      if (auto b = st.bind(static_cast<int>(i + 1), ids[start + i]); !b) return std::unexpected(b.error());
    AppMetadataView m;
    for (;;) {
      QM_TRY(row, st.step());
      if (!row) break;
      if (!read_plain_row(st.raw(), m)) {
        QM_TRY(strict, read_app_metadata_view(st));
        m = strict;
      }
      // The callback must copy any text it wants to keep, because the next step invalidates the
      // views.
      visit(m);
    }
  }
  return {};
}

std::expected<std::vector<AppMetadata>, DbError> load_app_metadata(Db& db, std::span<const std::uint32_t> app_ids) {
  std::vector<AppMetadata> rows;
  // Turns a borrowed text into an owned string and keeps NULL apart from an empty text.
  auto text = [](std::optional<std::string_view> v) { return v ? std::optional<std::string>(*v) : std::nullopt; };
  auto visited = visit_app_metadata(db, app_ids, [&](const AppMetadataView& v) {
    rows.push_back(AppMetadata{v.app_id, v.is_multiplayer, text(v.category_ids), v.fetched_at, v.price_cents,
                               text(v.price_currency), v.discount_percent, v.price_fetched_at, text(v.cover_url),
                               text(v.header_url), text(v.tag_ids), text(v.hero_url), text(v.price_region)});
  });
  // Rows gathered before a failure are dropped, so a caller gets the whole result or an error.
  if (!visited) return std::unexpected(visited.error());
  return rows;
}

}  // namespace qm::db
