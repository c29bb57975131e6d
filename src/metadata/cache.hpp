#pragma once
// The store metadata cache: which requested apps have a usable row, and the
// JSON form of a row as the page receives it.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "metadata/rows.hpp"
#include "core/json.hpp"

namespace qm::metadata {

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

// Sets `out` to the row's object: every member always present, in the order
// app_id, is_multiplayer, category_ids, fetched_at, price_cents, price_currency,
// discount_percent, price_fetched_at, cover_url, header_url, tag_ids, hero_url,
// price_region (absent values as null; the id lists stay JSON texts in strings).
void write_app_metadata_json(const db::AppMetadata& row, Json& out);

// Sets the member "entries" of the object `map` to the array of the rows, in list order.
void write_entries_field(Json& map, std::span<const db::AppMetadata> rows);

}  // namespace qm::metadata
