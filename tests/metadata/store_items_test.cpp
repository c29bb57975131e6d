/*
 * Checks the store item exchange from both ends: the exact request text, the strict decoding of
 * replies, and the HTTP call that joins the two. Decoding is all or nothing, so one malformed
 * member makes the whole reply a "network_error", while an HTTP error status gives "steam_error".
 * The decoding tests feed literal bodies and need no server; the HTTP tests use a fake store or a
 * closed port and change the process-wide endpoints.
 */
#include <gtest/gtest.h>

#include "core/endpoints.hpp"
#include "metadata/store_items.hpp"
#include "metadata/fake_store.hpp"

using namespace qm;
using metadata::StoreItem;

namespace {

// A failed decode is reported as a non-fatal failure and gives an empty list, so callers assert
// the size before they index into it.
std::vector<StoreItem> items_of(const std::string& body) {
  auto r = metadata::decode_items_reply(body);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? *r : std::vector<StoreItem>{};
}

// Wraps raw member text into a reply with one item. For example, "tagids":[1] becomes
// {"response":{"store_items":[{"appid":7,"tagids":[1]}]}}; empty text adds no comma, which keeps
// the JSON valid.
std::string one_item(const std::string& members) {
  return R"({"response":{"store_items":[{"appid":7)" + (members.empty() ? "" : "," + members) + "}]}}";
}

}  // namespace

TEST(ItemsRequest, KeysInByteOrderCompact) {
  const std::uint32_t ids[] = {10, 20};
  // The comparison is on the whole text, so key order and the lack of spaces count: "context"
  // comes before "data_request", which comes before "ids".
  EXPECT_EQ(metadata::request_text(metadata::items_request(ids, "US", false)),
            R"({"context":{"country_code":"US","language":"english","steam_realm":1},)"
            R"("data_request":{"include_all_purchase_options":false,"include_assets":true,"include_basic_info":false,)"
            R"("include_categories":true,"include_tag_count":20},"ids":[{"appid":10},{"appid":20}]})");
  // With the last argument true, the request asks for basic info and all purchase options, and the
  // tag count drops from 20 to 0.
  EXPECT_EQ(metadata::request_text(metadata::items_request(ids, "DE", true)),
            R"({"context":{"country_code":"DE","language":"english","steam_realm":1},)"
            R"("data_request":{"include_all_purchase_options":true,"include_assets":true,"include_basic_info":true,)"
            R"("include_categories":true,"include_tag_count":0},"ids":[{"appid":10},{"appid":20}]})");
}

TEST(ItemsReply, ReadsEveryRecord) {
  auto items = items_of(
      R"({"response":{"store_items":[{"appid":7,"name":"skipped","categories":{"supported_player_categoryids":[2,49],)"
      R"("feature_categoryids":[2],"controller_categoryids":[1]},"is_free":false,"best_purchase_option":)"
      R"({"final_price_in_cents":"1999","user_final_price_in_cents":1499,"discount_pct":25,"user_discount_pct":null},)"
      R"("assets":{"asset_url_format":"steam/apps/7/${FILENAME}","library_capsule":"c.jpg","header":"h.jpg"},)"
      R"("tagids":[9,3,9],"basic_info":{"short_description":"d","developers":[{"name":"A"}],"publishers":[]}}]}})");
  ASSERT_EQ(items.size(), 1u);
  const auto& it = items[0];
  EXPECT_EQ(it.appid, 7u);
  EXPECT_EQ(it.categories.supported_player_categoryids, (std::vector<std::uint32_t>{2, 49}));
  EXPECT_EQ(it.categories.controller_categoryids, (std::vector<std::uint32_t>{1}));
  // The field is optional, so this also tells a stated false from an absent value.
  EXPECT_EQ(it.is_free, false);
  ASSERT_TRUE(it.best_purchase_option);
  // The body gives this price as the string "1999" and the next one as a plain number; both decode
  // to integers.
  EXPECT_EQ(it.best_purchase_option->final_price_in_cents, 1999);
  EXPECT_EQ(it.best_purchase_option->user_final_price_in_cents, 1499);
  EXPECT_EQ(it.best_purchase_option->discount_pct, 25);
  EXPECT_EQ(it.best_purchase_option->user_discount_pct, std::nullopt);
  ASSERT_TRUE(it.assets);
  EXPECT_EQ(it.assets->asset_url_format, "steam/apps/7/${FILENAME}");
  EXPECT_EQ(it.assets->library_capsule_2x, std::nullopt);
  // Order and duplicates are kept as received: 9, 3, 9.
  EXPECT_EQ(it.tagids, (std::vector<std::uint32_t>{9, 3, 9}));
  ASSERT_TRUE(it.basic_info);
  EXPECT_EQ(it.basic_info->developers, (std::vector<metadata::Creator>{{"A"}}));
}

TEST(ItemsReply, AbsentAndNullMembers) {
  EXPECT_TRUE(items_of(R"({"response":{}})").empty());
  auto items = items_of(one_item(R"("is_free":null,"assets":null,"best_purchase_option":null,"basic_info":null)"));
  ASSERT_EQ(items.size(), 1u);
  // Comparing with an item that has only its id set proves that the null members left every other
  // field at its default.
  StoreItem want;
  want.appid = 7;
  EXPECT_EQ(items[0], want);
}

TEST(ItemsReply, PriceFieldsAsStringsNumbersAndNull) {
  // The value is raw JSON text, quotes included, so the same digits can be tried as a string and
  // as a number. When ok is false the whole reply must be refused, not just the price.
  struct Case {
    std::string value;
    std::optional<std::int64_t> want;  // none with ok: absent
    bool ok;
  };
  // Covers both ends of the signed 64-bit range and the first value above it: 9223372036854775807
  // is accepted, 9223372036854775808 is refused in either form. Fractions, exponents, leading
  // spaces and bare signs are refused and never rounded or trimmed.
  const Case cases[] = {
      {R"("1999")", 1999, true},  {"1999", 1999, true},   {R"("+1999")", 1999, true},
      {R"("-5")", -5, true},      {"null", std::nullopt, true},
      {R"("9223372036854775807")", INT64_MAX, true},      {R"("-9223372036854775808")", INT64_MIN, true},
      {"19.99", {}, false},       {R"("")", {}, false},   {R"("+")", {}, false},
      {R"("-")", {}, false},      {R"("19.99")", {}, false}, {"true", {}, false},
      {R"(" 1")", {}, false},     {R"("1e3")", {}, false}, {R"("9223372036854775808")", {}, false},
      {"9223372036854775808", {}, false},
  };
  for (const auto& c : cases) {
    auto r = metadata::decode_items_reply(one_item(R"("best_purchase_option":{"final_price_in_cents":)" + c.value + "}"));
    // Must be fatal, since the lines below read either the error or the value and each exists in
    // just one of the outcomes.
    ASSERT_EQ(r.has_value(), c.ok) << c.value;
    if (!c.ok) {
      EXPECT_EQ(steam_api::code(r.error()), "network_error");
      EXPECT_NE(r.error().message.find("integer, integer-shaped string, or null"), std::string::npos) << c.value;
      continue;
    }
    EXPECT_EQ((*r)[0].best_purchase_option->final_price_in_cents, c.want) << c.value;
  }
  // The 32-bit discount fields keep their own range.
  EXPECT_TRUE(metadata::decode_items_reply(one_item(R"("best_purchase_option":{"discount_pct":"2147483647"})")));
  // 2147483648 is one above the largest signed 32-bit value, and -2147483649 below is one under
  // the smallest. Both would fit in the 64-bit price fields.
  EXPECT_FALSE(metadata::decode_items_reply(one_item(R"("best_purchase_option":{"discount_pct":"2147483648"})")));
  EXPECT_FALSE(metadata::decode_items_reply(one_item(R"("best_purchase_option":{"user_discount_pct":-2147483649})")));
}

TEST(ItemsReply, OneBadMemberSpoilsTheWholeReply) {
  // Null is refused for "categories" and "tagids", although "assets" or "basic_info" may be null.
  // The id 4294967296 is 2^32, one more than an unsigned 32-bit id can hold. In the second body
  // the valid first item doesn't survive its bad neighbour.
  const std::string bad[] = {
      R"({"store_items":[]})",                                                       // no response
      R"({"response":{"store_items":[{"appid":1},{"name":"x"}]}})",                  // item without appid
      R"({"response":{"store_items":[{"appid":-1}]}})",
      R"({"response":{"store_items":[{"appid":4294967296}]}})",
      R"({"response":{"store_items":[{"appid":1,"categories":null}]}})",
      R"({"response":{"store_items":[{"appid":1,"tagids":null}]}})",
      R"({"response":{"store_items":[{"appid":1,"tagids":[1.5]}]}})",
      R"({"response":{"store_items":[{"appid":1,"categories":{"feature_categoryids":["2"]}}]}})",
      R"({"response":{"store_items":[{"appid":1,"basic_info":{"developers":[{}]}}]}})",
      R"({"response":{"store_items":[{"appid":1,"name":"a","name":"b"}]}})",          // repeated key in an item
      R"({"response":{"store_items":[{"appid":1,"assets":{"header":"a","header":"b"}}]}})",
      R"({"response":{},"response":{}})",
      R"({"response":{}} x)",                                                        // trailing bytes
      "not json",
  };
  for (const auto& body : bad) {
    auto r = metadata::decode_items_reply(body);
    ASSERT_FALSE(r.has_value()) << body;
    EXPECT_EQ(steam_api::code(r.error()), "network_error") << body;
  }
  // Whitespace around the document is fine; other trailing bytes, as in the list above, are not.
  EXPECT_TRUE(metadata::decode_items_reply("  {\"response\":{}} \n"));
}

TEST(ItemsRequestOverHttp, SendsInputJsonWithoutKeyAndJudgesStatus) {
  test::FakeStore store;
  store.item(10, R"("tagids":[1])");
  const std::uint32_t ids[] = {10, 20};
  auto items = metadata::get_items(ids, "US", false);
  ASSERT_TRUE(items.has_value());
  // Id 20 isn't scripted, so two ids are asked for and one item comes back. That is a success, and
  // the caller has to notice the missing id.
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].tagids, (std::vector<std::uint32_t>{1}));
  const auto req = store.server.requests().at(0);
  // The single query parameter carries the whole request, so no key travels beside it.
  ASSERT_EQ(req.query.size(), 1u);
  EXPECT_EQ(req.query[0].first, "input_json");
  EXPECT_EQ(req.query[0].second, metadata::request_text(metadata::items_request(ids, "US", false)));
  EXPECT_FALSE(req.header("authorization"));

  for (int status : {500, 401, 403}) {
    // The body "{}" has no response member and would give "network_error" if it were decoded.
    // Getting "steam_error" shows that the status is judged first.
    store.raw_reply(10, "{}", status);
    auto failed = metadata::get_items(ids, "US", false);
    ASSERT_FALSE(failed.has_value()) << status;
    EXPECT_EQ(steam_api::code(failed.error()), "steam_error") << status;
  }
}

TEST(ItemsRequestOverHttp, UnreachableStoreIsNetworkError) {
  std::string base;
  {
    // Takes the address of a server that is closed at the end of the block, so the connection is
    // refused.
    test::HttpServer gone;
    base = gone.base_url();
  }
  endpoints::Endpoints e;
  e.steam_api = base;
  endpoints::set(e);
  const std::uint32_t ids[] = {1};
  auto r = metadata::get_items(ids, "US", true);
  // Restored before the assertions, because a fatal one returns from the test and would leave the
  // dead address to later tests.
  endpoints::reset();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(steam_api::code(r.error()), "network_error");
}
