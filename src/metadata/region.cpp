/*
 * Picks the country whose prices to ask for and maps a country to its currency. A region in the
 * settings wins; otherwise the signed-in user's profile country is used, kept in a process-wide
 * cache guarded by `cache_mutex`. Failed steps are not reported: the answer falls back to US.
 */
#include "metadata/region.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "auth/user.hpp"
#include "core/clock.hpp"
#include "key_store/key_store.hpp"
#include "settings/settings.hpp"
#include "steam_api/player.hpp"

namespace qm::metadata {

namespace {

struct RegionCache {
  std::int64_t filled_at = 0;
  std::string steam_id;                 // whose profile filled it
  std::optional<std::string> country;  // none: the profile gave no usable code
};

std::mutex cache_mutex;
std::optional<RegionCache> cache;  // empty until a profile request succeeds

constexpr std::string_view US = "US";

struct Currency {
  std::string_view code;
  std::string_view regions;  // two-letter codes, back to back
};

constexpr Currency CURRENCIES[] = {
    {"EUR", "ATBEBGCYCZDEDKEEESFIFRGRHRHUIEITLTLULVMTNLPTROSESISKADMCSMVAMEXK"},
    {"GBP", "GB"}, {"PLN", "PL"}, {"NOK", "NO"}, {"CHF", "CHLI"}, {"RUB", "RU"}, {"UAH", "UA"}, {"KZT", "KZ"},
    {"BRL", "BR"}, {"MXN", "MX"}, {"CAD", "CA"}, {"AUD", "AU"}, {"NZD", "NZ"}, {"CLP", "CL"}, {"PEN", "PE"},
    {"COP", "CO"}, {"UYU", "UY"}, {"CRC", "CR"}, {"JPY", "JP"}, {"KRW", "KR"}, {"CNY", "CN"}, {"INR", "IN"},
    {"IDR", "ID"}, {"MYR", "MY"}, {"PHP", "PH"}, {"SGD", "SG"}, {"THB", "TH"}, {"VND", "VN"}, {"HKD", "HK"},
    {"TWD", "TW"}, {"SAR", "SA"}, {"AED", "AE"}, {"ILS", "IL"}, {"KWD", "KW"}, {"QAR", "QA"}, {"ZAR", "ZA"},
};

}  // namespace

std::string_view currency_for_region(std::string_view region) {
  if (region.size() != 2) return "USD";
  // Steps by two so that a match starts on a code boundary: in "ATBE" the pairs are AT and BE, and
  // "TB" is not found. The comparison is exact, so lower-case "de" ends up as USD.
  for (const auto& c : CURRENCIES)
    for (std::size_t i = 0; i + 1 < c.regions.size(); i += 2)
      if (c.regions.substr(i, 2) == region) return c.code;
  return "USD";
}

std::string price_region(db::Db& db, const NowFn& now) {
  if (auto setting = settings::store_region(db); setting && *setting) return std::move(**setting);

  // The cached country is that of one user's profile: look up who is signed
  // in first, so that another user never inherits it.
  auto user = db::load_current_user(db);
  if (!user || !*user) return std::string(US);
  const std::string steam_id = (*user)->steam_id;

  {
    std::lock_guard lock(cache_mutex);
    // A cached entry without a country is a hit too and answers US, which spares a profile request
    // until the entry is older than REGION_CACHE_SECS.
    if (cache && cache->steam_id == steam_id && now() - cache->filled_at <= REGION_CACHE_SECS)
      return cache->country ? *cache->country : std::string(US);
  }

  auto key = key_store::steam_api_key();
  if (!key || !*key) return std::string(US);
  auto players = steam_api::get_player_summaries(**key, {steam_id});
  // A failed request leaves the cache as it was, so the next call asks again.
  if (!players) return std::string(US);

  std::optional<std::string> country;
  if (!players->empty() && players->front().loccountrycode &&
      settings::is_region_code(*players->front().loccountrycode))
    country = players->front().loccountrycode;
  {
    // The lock is not held during the request, so two callers may both ask; the later one to get
    // here replaces the entry.
    std::lock_guard lock(cache_mutex);
    cache = RegionCache{now(), steam_id, country};
  }
  return country ? *country : std::string(US);
}

std::string price_region(db::Db& db) { return price_region(db, &clock::unix_now_secs); }

void reset_region_cache_for_tests() {
  std::lock_guard lock(cache_mutex);
  cache.reset();
}

}  // namespace qm::metadata
