#pragma once
// The cached store metadata of apps (table `app_metadata`), read strictly: a
// wrong storage type or an out-of-range number fails the whole read with
// DbError Sqlite. The reader takes the connection lock for its one statement
// and records nothing itself.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"

namespace qm::db {

// The cached store metadata of one app in `app_metadata`.
struct AppMetadata {
  std::uint32_t app_id = 0;
  std::optional<bool> is_multiplayer;
  std::optional<std::string> category_ids;
  std::int64_t fetched_at = 0;
  std::optional<std::int64_t> price_cents;
  std::optional<std::string> price_currency;
  std::optional<std::int32_t> discount_percent;
  std::optional<std::int64_t> price_fetched_at;
  std::optional<std::string> cover_url;
  std::optional<std::string> header_url;
  std::optional<std::string> tag_ids;
  std::optional<std::string> hero_url;
  std::optional<std::string> price_region;

  bool operator==(const AppMetadata&) const = default;
};

// The rows that exist for `app_ids` (each once, ascending app id), for a list
// of any length (read in chunks under one hold of the lock). An empty list
// answers at once without touching the database.
std::expected<std::vector<AppMetadata>, DbError> load_app_metadata(Db& db, std::span<const std::uint32_t> app_ids);

// One row of `app_metadata` as read, its texts viewed in the statement.
struct AppMetadataView {
  std::uint32_t app_id = 0;
  std::optional<bool> is_multiplayer;
  std::optional<std::string_view> category_ids;
  std::int64_t fetched_at = 0;
  std::optional<std::int64_t> price_cents;
  std::optional<std::string_view> price_currency;
  std::optional<std::int32_t> discount_percent;
  std::optional<std::int64_t> price_fetched_at;
  std::optional<std::string_view> cover_url;
  std::optional<std::string_view> header_url;
  std::optional<std::string_view> tag_ids;
  std::optional<std::string_view> hero_url;
  std::optional<std::string_view> price_region;
};

// Hands each stored row of `app_ids` to `visit`, in the order and with the
// strict reads of load_app_metadata; the views hold during the call only.
std::expected<void, DbError> visit_app_metadata(Db& db, std::span<const std::uint32_t> app_ids,
                                                const std::function<void(const AppMetadataView&)>& visit);

}  // namespace qm::db
