#pragma once
// The store's item descriptions: IStoreBrowseService/GetItems/v1/ takes its
// request as a JSON object in the query parameter "input_json" and is called
// without an API key. The reply is read strictly: one bad item, a repeated
// member name anywhere or a price field of the wrong kind spoils the whole
// reply.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "steam_api/error.hpp"

namespace qm::metadata {

inline constexpr std::string_view GET_ITEMS_PATH = "IStoreBrowseService/GetItems/v1/";
// Largest number of app ids in one request.
inline constexpr std::size_t ITEMS_PER_REQUEST = 50;

struct StoreCategories {
  std::vector<std::uint32_t> supported_player_categoryids;
  std::vector<std::uint32_t> feature_categoryids;
  std::vector<std::uint32_t> controller_categoryids;
  bool operator==(const StoreCategories&) const = default;
};

struct BestPurchaseOption {
  std::optional<std::int64_t> final_price_in_cents;
  std::optional<std::int64_t> user_final_price_in_cents;
  std::optional<std::int32_t> discount_pct;
  std::optional<std::int32_t> user_discount_pct;
  bool operator==(const BestPurchaseOption&) const = default;
};

struct StoreAssets {
  std::optional<std::string> asset_url_format;  // relative path with "${FILENAME}"
  std::optional<std::string> library_capsule;
  std::optional<std::string> library_capsule_2x;
  std::optional<std::string> library_hero;
  std::optional<std::string> header;
  bool operator==(const StoreAssets&) const = default;
};

struct Creator {
  std::string name;
  bool operator==(const Creator&) const = default;
};

struct BasicInfo {
  std::optional<std::string> short_description;
  std::vector<Creator> developers;
  std::vector<Creator> publishers;
  bool operator==(const BasicInfo&) const = default;
};

struct StoreItem {
  std::uint32_t appid = 0;
  StoreCategories categories;
  std::optional<bool> is_free;
  std::optional<BestPurchaseOption> best_purchase_option;
  std::optional<StoreAssets> assets;
  std::vector<std::uint32_t> tagids;
  std::optional<BasicInfo> basic_info;
  bool operator==(const StoreItem&) const = default;
};

// The request object for a chunk of app ids: the descriptive request
// (`price` false) or the price request, for the two-letter `country_code`.
// Members of every object are in ascending byte order of their names.
Json items_request(std::span<const std::uint32_t> app_ids, std::string_view country_code, bool price);

// The request object as sent: compact JSON text.
std::string request_text(const Json& request);

// Reads a whole reply body {"response":{"store_items":[...]}} into its
// items, in reply order; anything unreadable is the network kind.
std::expected<std::vector<StoreItem>, steam_api::SteamApiError> decode_items_reply(std::string_view body);

// Sends `request` as "input_json" and reads the reply's items. A status
// outside 200..299 is the status kind; transport and decoding failures are
// the network kind.
std::expected<std::vector<StoreItem>, steam_api::SteamApiError> store_get_items(const Json& request);

// One chunk of at most 50 ids as the descriptive or the price request.
std::expected<std::vector<StoreItem>, steam_api::SteamApiError> get_items(std::span<const std::uint32_t> app_ids,
                                                                          std::string_view country_code, bool price);

}  // namespace qm::metadata
