#include "metadata/cache.hpp"

#include <unordered_set>

#include "core/clock.hpp"

namespace qm::metadata {

namespace {

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

bool is_fresh(const db::AppMetadata& row, std::int64_t now) {
  // now - fetched_at <= FRESH_SECS, written so that no subtraction can overflow.
  // (now is never negative, so now - FRESH_SECS cannot overflow).
  return row.fetched_at >= now - FRESH_SECS;
}

std::expected<CachedAndMissing, db::DbError> cached_rows_and_missing_ids(db::Db& db,
                                                                        std::span<const std::uint32_t> app_ids) {
  auto rows = db::load_app_metadata(db, app_ids);
  if (!rows) return std::unexpected(rows.error());
  std::unordered_set<std::uint32_t> fresh;
  fresh.reserve(rows->size());
  for (const auto& row : *rows)
    if (is_fresh(row, clock::unix_now_secs())) fresh.insert(row.app_id);
  CachedAndMissing out;
  for (const auto id : app_ids)
    if (!fresh.contains(id)) out.missing.push_back(id);
  out.rows = std::move(*rows);
  return out;
}

void write_app_metadata_json(const db::AppMetadata& row, Json& out) {
  out = Json::object();
  out.get_ref<Json::object_t&>().reserve(13);
  out["app_id"] = row.app_id;
  out["is_multiplayer"] = or_null(row.is_multiplayer);
  out["category_ids"] = or_null(row.category_ids);
  out["fetched_at"] = row.fetched_at;
  out["price_cents"] = or_null(row.price_cents);
  out["price_currency"] = or_null(row.price_currency);
  out["discount_percent"] = or_null(row.discount_percent);
  out["price_fetched_at"] = or_null(row.price_fetched_at);
  out["cover_url"] = or_null(row.cover_url);
  out["header_url"] = or_null(row.header_url);
  out["tag_ids"] = or_null(row.tag_ids);
  out["hero_url"] = or_null(row.hero_url);
  out["price_region"] = or_null(row.price_region);
}

void write_entries_field(Json& map, std::span<const db::AppMetadata> rows) {
  Json entries = Json::array();
  entries.get_ref<Json::array_t&>().reserve(rows.size());
  for (const auto& row : rows) {
    Json item;
    write_app_metadata_json(row, item);
    entries.push_back(std::move(item));
  }
  map["entries"] = std::move(entries);
}

}  // namespace qm::metadata
