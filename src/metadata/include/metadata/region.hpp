#pragma once
// The user's store price region and the currency of a region.
//
// The region is the setting `store_region` when it is valid, else the
// country of the signed-in user's Steam profile (kept in memory for a day,
// for that user only), else "US". A region is two ASCII capital letters.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "db/db.hpp"

namespace qm::metadata {

// A profile's country is reused while now - filled_at is at most this.
inline constexpr std::int64_t REGION_CACHE_SECS = 86399;

using NowFn = std::function<std::int64_t()>;

// The two-letter country code prices are fetched for; never fails.
std::string price_region(db::Db& db, const NowFn& now);
std::string price_region(db::Db& db);

// The three-letter currency of a region ("USD" for every code not listed
// and for any text that is not two bytes long). Case-sensitive.
std::string_view currency_for_region(std::string_view region);

// Tests only: empties the in-memory region cache.
void reset_region_cache_for_tests();

}  // namespace qm::metadata
