#pragma once
// The store metadata cache: which requested apps have a usable row, and the
// JSON form of a row as the page receives it.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/rows.hpp"
#include "core/json.hpp"
#include "metadata/store_items.hpp"
#include "steam_api/error.hpp"

namespace qm::metadata {

// The error of the store metadata operations.
struct MetadataError {
  enum class Kind {
    SteamApi,  // a store request of the about text or the tag list failed
    Database,
    Json,      // writing an id list or a stored copy as JSON text failed
  };
  Kind kind = Kind::Database;
  steam_api::SteamApiError steam;  // SteamApi
  db::DbError db;                  // Database
  std::string message;             // Json

  static MetadataError steam_api(steam_api::SteamApiError e) { return {Kind::SteamApi, std::move(e), {}, {}}; }
  static MetadataError database(db::DbError e) { return {Kind::Database, {}, std::move(e), {}}; }
  static MetadataError json(std::string why) { return {Kind::Json, {}, {}, std::move(why)}; }
};

// The Steam API code of the SteamApi kind, "db_error" or "serde_error".
std::string_view error_code(const MetadataError& e);

// The current Unix time; tests pass a clock of their own.
using NowFn = std::function<std::int64_t()>;

// Price data is fresh while now - price_fetched_at is at most this (one
// second short of a day), for the region it was fetched for.
inline constexpr std::int64_t PRICE_FRESH_SECS = 86399;

// The store category ids that mean an app can be played with others.
inline constexpr std::uint32_t MULTIPLAYER_CATEGORIES[] = {1, 9, 20, 27, 36, 37, 38, 39, 49};

// A row's descriptive data is fresh while now - fetched_at is at most this
// (one second short of 30 days); a fetched_at in the future counts as fresh.
inline constexpr std::int64_t FRESH_SECS = 2591999;

bool is_fresh(const db::AppMetadata& row, std::int64_t now);

struct CachedAndMissing {
  std::vector<db::AppMetadata> rows;   // every stored row of the ids, fresh or stale
  std::vector<std::uint32_t> missing;  // requested ids without a fresh row, in request order, repeats kept
};

// Reads the rows of `app_ids` and splits off the ids that need a fetch. No network.
std::expected<CachedAndMissing, db::DbError> cached_rows_and_missing_ids(db::Db& db,
                                                                        std::span<const std::uint32_t> app_ids);
std::expected<CachedAndMissing, db::DbError> cached_rows_and_missing_ids(db::Db& db,
                                                                        std::span<const std::uint32_t> app_ids,
                                                                        const NowFn& now);

// True when the row holds a price fetched for `region` (a row without a
// region counts as "US") no longer than a day ago.
bool price_is_fresh(const db::AppMetadata& row, std::string_view region, std::int64_t now);

// The URL of a store image: the store-asset server's "/store_item_assets/"
// followed by `asset_url_format` with every "${FILENAME}" replaced by
// `file`. None when the format is not a plain relative path (it has a
// scheme, starts with a slash or a backslash, or holds "//" or "\\").
std::optional<std::string> asset_url(std::string_view asset_url_format, std::string_view file);

// The descriptive row of one store item at `now`; the price columns come
// from `old` (the stored row) when there is one.
db::AppMetadata row_from_item(const StoreItem& item, std::int64_t now, const db::AppMetadata* old);

struct EnsureResult {
  std::vector<db::AppMetadata> rows;   // every row written, chunk by chunk
  std::vector<std::uint32_t> failed;   // ids the store did not describe
};

// Fetches the descriptive data of every id (fresh or not) in chunks of 50,
// one request after another, and writes all rows in one transaction. A
// failed chunk puts its ids into `failed` and writes nothing for them; an id
// missing from a reply gets a placeholder row and is listed in `failed` too.
std::expected<EnsureResult, MetadataError> ensure_app_metadata(db::Db& db, std::span<const std::uint32_t> app_ids,
                                                               const NowFn& now);
std::expected<EnsureResult, MetadataError> ensure_app_metadata(db::Db& db, std::span<const std::uint32_t> app_ids);

// Fetches prices in `region` for the ids whose price is not fresh, writes
// them, and answers the rows of the requested ids in request order (each id
// once; an id without a row at the end is left out). Store failures are
// dropped: those ids keep their stored rows.
std::expected<std::vector<db::AppMetadata>, MetadataError> refresh_prices(db::Db& db,
                                                                          std::span<const std::uint32_t> app_ids,
                                                                          std::string_view region, const NowFn& now);
std::expected<std::vector<db::AppMetadata>, MetadataError> refresh_prices(db::Db& db,
                                                                          std::span<const std::uint32_t> app_ids,
                                                                          std::string_view region);

// Writes the rows (each replaced whole) in one transaction with one prepared
// statement; an empty list touches nothing.
std::expected<void, db::DbError> upsert_rows(db::Db& db, std::span<const db::AppMetadata> rows);

// The row of an app that has none yet, holding only price data: fetched_at
// 0, the region's currency, price_fetched_at `now`, the region.
db::AppMetadata price_only_row(std::uint32_t app_id, std::string_view region, std::int64_t now);

// Sets `out` to the row's object: every member always present, in the order
// app_id, is_multiplayer, category_ids, fetched_at, price_cents, price_currency,
// discount_percent, price_fetched_at, cover_url, header_url, tag_ids, hero_url,
// price_region (absent values as null; the id lists stay JSON texts in strings).
void write_app_metadata_json(const db::AppMetadata& row, Json& out);

// Sets the member "entries" of the object `map` to the array of the rows, in list order.
void write_entries_field(Json& map, std::span<const db::AppMetadata> rows);
// The same, taking the texts of `rows` instead of copying them.
void write_entries_field(Json& map, std::vector<db::AppMetadata>&& rows);

// The answer of app_metadata_get, {"entries":[rows...],"needs_fetch":[ids...]},
// written straight to JSON text (byte for byte what dump_json makes of the
// tree that write_entries_field builds).
std::string entries_and_needs_fetch_text(std::span<const db::AppMetadata> rows,
                                         std::span<const std::uint32_t> needs_fetch);

// The whole answer of app_metadata_get for `app_ids` at `now()`, written
// while the rows are read: the same text as entries_and_needs_fetch_text
// makes of cached_rows_and_missing_ids.
std::expected<std::string, db::DbError> app_metadata_answer_text(db::Db& db, std::span<const std::uint32_t> app_ids,
                                                                const NowFn& now);
// The same answer as a raw JSON value (see raw_json), as the command hands it on.
std::expected<Json, db::DbError> app_metadata_answer(db::Db& db, std::span<const std::uint32_t> app_ids,
                                                     const NowFn& now);

}  // namespace qm::metadata
