/*
 * Asks the store for the details of a list of apps and decodes the answer. `get_items` builds the
 * request with `items_request`, and `store_get_items` sends it as one URL parameter and passes the
 * body to `decode_items_reply`. Decoding is all or nothing: the first member of a wrong shape
 * turns the whole reply into a network-kind error that says why. Items come back in the order of
 * the reply and are not matched against the ids asked for, so callers should go by `appid`.
 */
#include "metadata/store_items.hpp"

#include "core/error.hpp"
#include "core/query.hpp"
#include "core/strict_json.hpp"
#include "steam_api/web_api.hpp"

namespace qm::metadata {

namespace sj = strict_json;

namespace {

using steam_api::SteamApiError;

template <class T>
using Read = std::expected<T, SteamApiError>;

// The common prefix marks a reply that arrived but could not be read, although it shares the
// network kind with transport failures.
SteamApiError undecodable(const std::string& why) { return SteamApiError::network("undecodable store reply: " + why); }

// Lifts a strict reader's result into the network kind.
template <class T>
Read<T> lift(sj::Result<T>&& r) {
  if (!r) return std::unexpected(undecodable(r.error()));
  return std::move(*r);
}

// Reads the names from an array of objects. An absent array gives an empty list, while an entry
// that is not an object or lacks a name fails the read.
Read<std::vector<Creator>> read_creators(const Json& obj, std::string_view name) {
  QM_TRY(arr, lift(sj::opt_array(obj, name)));
  std::vector<Creator> out;
  if (!arr) return out;
  out.reserve(arr->size());
  for (const auto& c : *arr) {
    if (!c.is_object()) return std::unexpected(undecodable(sj::member_error(name, "holds a non-object")));
    QM_TRY(creator_name, lift(sj::req_text(c, "name")));
    out.push_back({std::move(creator_name)});
  }
  return out;
}

// `appid` is the one member an item must have. The optional groups below stay unset when absent,
// so a caller can tell "not sent" from "sent but empty".
Read<StoreItem> read_item(const Json& j) {
  if (!j.is_object()) return std::unexpected(undecodable("an item is not an object"));
  StoreItem item;
  QM_TRY(appid, lift(sj::req_integer<std::uint32_t>(j, "appid")));
  item.appid = appid;

  // Looked up by hand rather than through `opt_object`, so whatever non-object value `find`
  // returns here is an error.
  if (const Json* cats = sj::find(j, "categories")) {
    if (!cats->is_object()) return std::unexpected(undecodable(sj::member_error("categories", "is not an object")));
    QM_TRY(supported, lift(sj::integer_list<std::uint32_t>(*cats, "supported_player_categoryids")));
    QM_TRY(feature, lift(sj::integer_list<std::uint32_t>(*cats, "feature_categoryids")));
    QM_TRY(controller, lift(sj::integer_list<std::uint32_t>(*cats, "controller_categoryids")));
    item.categories = {std::move(supported), std::move(feature), std::move(controller)};
  }

  QM_TRY(is_free, lift(sj::opt_bool(j, "is_free")));
  item.is_free = is_free;

  QM_TRY(bpo, lift(sj::opt_object(j, "best_purchase_option")));
  if (bpo) {
    // The plain and the `user_` figures are stored side by side as read; nothing here chooses
    // between them.
    BestPurchaseOption o;
    QM_TRY(final_price, lift(sj::opt_integer_or_decimal<std::int64_t>(*bpo, "final_price_in_cents")));
    QM_TRY(user_final, lift(sj::opt_integer_or_decimal<std::int64_t>(*bpo, "user_final_price_in_cents")));
    QM_TRY(discount, lift(sj::opt_integer_or_decimal<std::int32_t>(*bpo, "discount_pct")));
    QM_TRY(user_discount, lift(sj::opt_integer_or_decimal<std::int32_t>(*bpo, "user_discount_pct")));
    o.final_price_in_cents = final_price;
    o.user_final_price_in_cents = user_final;
    o.discount_pct = discount;
    o.user_discount_pct = user_discount;
    item.best_purchase_option = o;
  }

  QM_TRY(assets, lift(sj::opt_object(j, "assets")));
  if (assets) {
    // The URL format and the file names are kept apart; no full URL is put together at this point.
    StoreAssets a;
    QM_TRY(format, lift(sj::opt_text(*assets, "asset_url_format")));
    QM_TRY(capsule, lift(sj::opt_text(*assets, "library_capsule")));
    QM_TRY(capsule_2x, lift(sj::opt_text(*assets, "library_capsule_2x")));
    QM_TRY(hero, lift(sj::opt_text(*assets, "library_hero")));
    QM_TRY(header, lift(sj::opt_text(*assets, "header")));
    a.asset_url_format = std::move(format);
    a.library_capsule = std::move(capsule);
    a.library_capsule_2x = std::move(capsule_2x);
    a.library_hero = std::move(hero);
    a.header = std::move(header);
    item.assets = std::move(a);
  }

  QM_TRY(tagids, lift(sj::integer_list<std::uint32_t>(j, "tagids")));
  item.tagids = std::move(tagids);

  QM_TRY(basic, lift(sj::opt_object(j, "basic_info")));
  if (basic) {
    BasicInfo b;
    QM_TRY(description, lift(sj::opt_text(*basic, "short_description")));
    QM_TRY(developers, read_creators(*basic, "developers"));
    QM_TRY(publishers, read_creators(*basic, "publishers"));
    b.short_description = std::move(description);
    b.developers = std::move(developers);
    b.publishers = std::move(publishers);
    item.basic_info = std::move(b);
  }
  return item;
}

}  // namespace

// `price` switches between two kinds of request. With true it asks for purchase options and basic
// info and no tags; with false it asks for up to 20 tags per app and leaves those two out. Assets
// and categories are requested either way.
Json items_request(std::span<const std::uint32_t> app_ids, std::string_view country_code, bool price) {
  // Json keeps insertion order: members are inserted in byte order.
  Json context = Json::object();
  context["country_code"] = std::string(country_code);
  context["language"] = "english";
  context["steam_realm"] = 1;
  Json data = Json::object();
  data["include_all_purchase_options"] = price;
  data["include_assets"] = true;
  data["include_basic_info"] = price;
  data["include_categories"] = true;
  data["include_tag_count"] = price ? 0 : 20;
  Json ids = Json::array();
  // Each id becomes its own object, so 10 and 20 give [{"appid":10},{"appid":20}]. Order and
  // duplicates are passed on as they come.
  for (const auto id : app_ids) {
    Json one = Json::object();
    one["appid"] = id;
    ids.push_back(std::move(one));
  }
  Json request = Json::object();
  request["context"] = std::move(context);
  request["data_request"] = std::move(data);
  request["ids"] = std::move(ids);
  return request;
}

std::string request_text(const Json& request) { return dump_json(request); }

std::expected<std::vector<StoreItem>, SteamApiError> decode_items_reply(std::string_view body) {
  auto doc = sj::parse(body);
  if (!doc) return std::unexpected(undecodable(doc.error()));
  if (!doc->is_object()) return std::unexpected(undecodable("the reply is not an object"));
  // `response` is required, but a response without `store_items` is a valid answer with no items.
  QM_TRY(response, lift(sj::req_object(*doc, "response")));
  QM_TRY(list, lift(sj::opt_array(*response, "store_items")));
  std::vector<StoreItem> items;
  if (!list) return items;
  items.reserve(list->size());
  for (const auto& j : *list) {
    // One malformed item returns from here and discards the items already read.
    QM_TRY(item, read_item(j));
    items.push_back(std::move(item));
  }
  return items;
}

std::expected<std::vector<StoreItem>, SteamApiError> store_get_items(const Json& request) {
  std::string path(GET_ITEMS_PATH);
  path += "?input_json=";
  // The JSON text holds quotes, braces and commas, so it has to be encoded before it can stand in
  // a query string.
  path += query::encode(request_text(request));
  auto body = steam_api::get_keyless(path);
  if (!body) return std::unexpected(std::move(body.error()));
  return decode_items_reply(*body);
}

// Does not split the list: all ids go into a single URL, so the caller decides how many to ask for
// at once.
std::expected<std::vector<StoreItem>, SteamApiError> get_items(std::span<const std::uint32_t> app_ids,
                                                               std::string_view country_code, bool price) {
  return store_get_items(items_request(app_ids, country_code, price));
}

}  // namespace qm::metadata
