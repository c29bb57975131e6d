/*
 * Runs the two refresh paths against a loopback store and a test database. ensure_app_metadata
 * asks the store for the given ids in chunks, derives descriptive rows and writes them.
 * refresh_prices first drops ids whose stored price is still fresh for the region, then replaces
 * only the price columns of the rest. The fixture's `now` is the clock for both, so a test can
 * move time between calls. Results are compared with what the calls return and with what the table
 * holds afterwards.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <numeric>

#include "metadata/cache.hpp"
#include "metadata/fake_store.hpp"
#include "support/db_fixture.hpp"

using namespace qm;
using db::AppMetadata;

namespace {

// Joins the fake store, the database and the clock. The store points the endpoints at its own
// server when constructed and resets them when destroyed, so requests made during a test reach
// that server.
class Refresh : public ::testing::Test {
 protected:
  // Rows come back by ascending app id whatever the order of `ids`. A failed read marks the test
  // as failed and gives an empty list, since a fatal ASSERT cannot be used in a function that
  // returns a value.
  std::vector<AppMetadata> rows(std::vector<std::uint32_t> ids) {
    auto r = db::load_app_metadata(*f.db, ids);
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::vector<AppMetadata>{};
  }
  std::optional<AppMetadata> row(std::uint32_t id) {
    auto r = rows({id});
    if (r.empty()) return std::nullopt;
    return r[0];
  }
  std::int64_t count() {
    // The lock is held until return. It is declared before the statement, so the statement is
    // destroyed first, while the lock is still held.
    auto c = f.db->lock();
    auto st = (*c)->prepare("SELECT COUNT(*) FROM app_metadata");
    EXPECT_TRUE(st->step().value_or(false));
    return st->col_i64(0).value();
  }
  auto ensure(std::vector<std::uint32_t> ids) {
    // No freshness filter applies here: ids whose rows are only 100 seconds old are still asked
    // for, as the placeholder test shows. Picking the ids that need a fetch is up to the caller.
    return metadata::ensure_app_metadata(*f.db, ids, [this] { return now; });
  }
  auto prices(std::vector<std::uint32_t> ids, std::string_view region) {
    return metadata::refresh_prices(*f.db, ids, region, [this] { return now; });
  }
  // A row priced before, with art and tags of its own.
  AppMetadata priced(std::uint32_t id) {
    // The price is 50 seconds old but belongs to DE, so it is fresh for DE and stale for US.
    return AppMetadata{id, true, "[1]", now - 100, 999, "EUR", 10, now - 50, "c", "h", "[4]", "x", "DE"};
  }

  test::FakeStore store;
  test::DbFixture f;
  std::int64_t now = 1'700'000'000;
};

TEST_F(Refresh, EmptyListSendsNothing) {
  auto r = ensure({});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->rows.empty());
  EXPECT_TRUE(r->failed.empty());
  EXPECT_EQ(store.server.request_count(), 0u);
}

TEST_F(Refresh, ChunksOfFiftyInListOrder) {
  std::vector<std::uint32_t> ids(120);
  std::iota(ids.begin(), ids.end(), 1000);
  // Each id needs an item, because an id absent from the reply would be listed as failed.
  for (auto id : ids) store.item(id);
  auto r = ensure(ids);
  ASSERT_TRUE(r.has_value());
  const auto chunks = store.id_chunks();
  // 120 ids split into 50, 50 and 20.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0], std::vector<std::uint32_t>(ids.begin(), ids.begin() + 50));
  EXPECT_EQ(chunks[1], std::vector<std::uint32_t>(ids.begin() + 50, ids.begin() + 100));
  EXPECT_EQ(chunks[2], std::vector<std::uint32_t>(ids.begin() + 100, ids.end()));
  for (const auto& in : store.inputs()) {
    EXPECT_EQ(in["context"]["country_code"], "US");
    EXPECT_EQ(in["data_request"]["include_tag_count"], 20);
  }
  EXPECT_EQ(r->rows.size(), 120u);
  EXPECT_TRUE(r->failed.empty());
  EXPECT_EQ(count(), 120);
}

TEST_F(Refresh, FailedChunkListsItsIdsAndWritesNothingForThem) {
  std::vector<std::uint32_t> ids(120);
  std::iota(ids.begin(), ids.end(), 1);
  for (auto id : ids) store.item(id);
  store.fail(75);  // the second chunk (51..100)
  const AppMetadata old = priced(60);
  ASSERT_TRUE(metadata::upsert_rows(*f.db, std::vector<AppMetadata>{old}));
  auto r = ensure(ids);
  ASSERT_TRUE(r.has_value());
  // Index 50 holds id 51, so this range is ids 51 to 100: one failing id takes its whole chunk
  // with it.
  EXPECT_EQ(r->failed, std::vector<std::uint32_t>(ids.begin() + 50, ids.begin() + 100));
  EXPECT_EQ(r->rows.size(), 70u);
  // The third chunk is still sent after the second failed, and the failed one is not retried.
  EXPECT_EQ(store.server.request_count(), 3u);
  EXPECT_EQ(row(60), old);  // untouched
  EXPECT_FALSE(row(75));
  EXPECT_TRUE(row(120));
  // 70 rows written by this call plus row 60, which was there before.
  EXPECT_EQ(count(), 71);
}

TEST_F(Refresh, RowDerivation) {
  // The three category lists are merged, sorted and stripped of repeats: [2,49], [2] and [1] give
  // [1,2,49]. Tags keep their order and repeats. The larger cover is preferred over the small one,
  // and the file name is put in at both places in the format.
  store.item(1, R"("categories":{"supported_player_categoryids":[2,49],"feature_categoryids":[2],)"
                R"("controller_categoryids":[1]},"tagids":[9,3,9],"assets":{"asset_url_format":"steam/apps/1/${FILENAME}?t=${FILENAME}",)"
                R"("library_capsule":"small.jpg","library_capsule_2x":"big.jpg","header":"h.jpg","library_hero":"hero.jpg"})");
  // File names without a format give no art at all. Absent categories and tags are stored as "[]",
  // not null, which tells a described item from a placeholder.
  store.item(2, R"("assets":{"library_capsule":"c.jpg","header":"h.jpg"})");
  // Categories 2 and 22 are kept but do not make the app multiplayer.
  store.item(3, R"("categories":{"feature_categoryids":[22,2]},"assets":{"asset_url_format":"a/${FILENAME}","library_capsule":"c.jpg"})");
  auto r = ensure({1, 2, 3});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->rows.size(), 3u);
  const AppMetadata want1{1,       true,    "[1,2,49]",
                          now,     {},      {},
                          {},      {},      "https://assets.example/store_item_assets/steam/apps/1/big.jpg?t=big.jpg",
                          "https://assets.example/store_item_assets/steam/apps/1/h.jpg?t=h.jpg",
                          "[9,3,9]", "https://assets.example/store_item_assets/steam/apps/1/hero.jpg?t=hero.jpg", {}};
  EXPECT_EQ(r->rows[0], want1);
  const AppMetadata want2{2, false, "[]", now, {}, {}, {}, {}, {}, {}, "[]", {}, {}};
  EXPECT_EQ(r->rows[1], want2);
  EXPECT_EQ(r->rows[2].cover_url, "https://assets.example/store_item_assets/a/c.jpg");
  EXPECT_EQ(r->rows[2].category_ids, "[2,22]");
  EXPECT_EQ(r->rows[2].is_multiplayer, false);
  // The rows handed back must be the rows stored, column by column.
  EXPECT_EQ(rows({1, 2, 3}), r->rows);
}

TEST_F(Refresh, ArtOnlyFromAPlainRelativeFormat) {
  struct Case {
    const char* format;
    bool kept;
  };
  // Kept formats are relative paths. A scheme, a leading slash, an empty path segment, a backslash
  // or an empty format gives no URL.
  const Case cases[] = {
      {"steam/apps/1/${FILENAME}", true},  {"${FILENAME}", true},
      {"https://evil.example/${FILENAME}", false}, {"javascript:${FILENAME}", false},
      {"//evil.example/${FILENAME}", false},       {"\\\\evil\\${FILENAME}", false},
      {"/abs/${FILENAME}", false},                 {"a//b/${FILENAME}", false},
      {"a\\b/${FILENAME}", false},                 {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(metadata::asset_url(c.format, "f.jpg").has_value(), c.kept) << c.format;
}

TEST_F(Refresh, UndescribedIdGetsPlaceholderKeepingPricesArtTagsAndRegion) {
  const AppMetadata old = priced(5);
  ASSERT_TRUE(metadata::upsert_rows(*f.db, std::vector<AppMetadata>{old}));
  // Only 6 has an item, so the request succeeds while 5 and 7 are absent from the reply.
  store.item(6);
  auto r = ensure({6, 5, 7});
  ASSERT_TRUE(r.has_value());
  // Here failed ids do have rows written for them, unlike the ids of a chunk whose request failed.
  EXPECT_EQ(r->failed, (std::vector<std::uint32_t>{5, 7}));
  ASSERT_EQ(r->rows.size(), 3u);
  // Placeholders first in chunk order, then the items.
  AppMetadata want5 = old;
  // Only the multiplayer flag and the categories are cleared. The new fetched_at keeps the id from
  // being listed as missing until the limit has passed.
  want5.is_multiplayer.reset();
  want5.category_ids.reset();
  want5.fetched_at = now;
  EXPECT_EQ(r->rows[0], want5);
  EXPECT_EQ(r->rows[1], (AppMetadata{7, {}, {}, now, {}, {}, {}, {}, {}, {}, {}, {}, {}}));
  EXPECT_EQ(r->rows[2].app_id, 6u);
  EXPECT_EQ(row(5), want5);
  // Within 30 days the placeholder counts as fetched.
  now += 2591999;
  const std::uint32_t ids[] = {5, 7};
  auto cached = metadata::cached_rows_and_missing_ids(*f.db, ids, [this] { return now; });
  ASSERT_TRUE(cached.has_value());
  EXPECT_TRUE(cached->missing.empty());
  // The age is now 2592000 seconds, exactly the limit, so both placeholders are stale.
  now += 1;
  cached = metadata::cached_rows_and_missing_ids(*f.db, ids, [this] { return now; });
  EXPECT_EQ(cached->missing, (std::vector<std::uint32_t>{5, 7}));
}

TEST_F(Refresh, DescriptiveRefreshKeepsPriceColumns) {
  const AppMetadata old = priced(5);
  ASSERT_TRUE(metadata::upsert_rows(*f.db, std::vector<AppMetadata>{old}));
  // An item that is present decides the descriptive columns, even where it holds nothing, while a
  // placeholder keeps the old art and tags.
  store.item(5, R"("tagids":[8])");
  ASSERT_TRUE(ensure({5}).has_value());
  auto got = row(5).value();
  EXPECT_EQ(got.price_cents, old.price_cents);
  EXPECT_EQ(got.price_currency, old.price_currency);
  EXPECT_EQ(got.discount_percent, old.discount_percent);
  EXPECT_EQ(got.price_fetched_at, old.price_fetched_at);
  EXPECT_EQ(got.price_region, old.price_region);
  EXPECT_EQ(got.tag_ids, "[8]");
  EXPECT_EQ(got.cover_url, std::nullopt);  // the new item has no art
}

TEST_F(Refresh, PriceFreshness) {
  AppMetadata us{1, {}, {}, 0, 500, "USD", 0, now - 1000, {}, {}, {}, {}, "US"};
  EXPECT_TRUE(metadata::price_is_fresh(us, "US", now));
  EXPECT_FALSE(metadata::price_is_fresh(us, "DE", now));
  us.price_region.reset();
  // A stored price without a region counts as a US price.
  EXPECT_TRUE(metadata::price_is_fresh(us, "US", now));
  us.price_fetched_at = now - 86399;
  EXPECT_TRUE(metadata::price_is_fresh(us, "US", now));
  // A price is fresh for less than one day: at 86399 seconds it still is, at 86400 it no longer
  // is.
  us.price_fetched_at = now - 86400;
  EXPECT_FALSE(metadata::price_is_fresh(us, "US", now));
  us.price_fetched_at = now;
  us.price_cents.reset();
  // A null price is not fresh even when it was fetched this very second.
  EXPECT_FALSE(metadata::price_is_fresh(us, "US", now));
}

TEST_F(Refresh, PriceValues) {
  store.item(1, R"("is_free":true,"best_purchase_option":{"final_price_in_cents":500})");
  store.item(2, R"("best_purchase_option":{"final_price_in_cents":"1999","user_final_price_in_cents":1499,"discount_pct":25})");
  store.item(3, R"("best_purchase_option":{"final_price_in_cents":"1999"})");
  store.item(4, R"("best_purchase_option":{})");
  store.item(5, R"("is_free":false)");
  store.item(6, R"("best_purchase_option":{"final_price_in_cents":100,"discount_pct":5,"user_discount_pct":"15"})");
  // 7 is not in the reply.
  auto r = prices({1, 2, 3, 4, 5, 6, 7}, "DE");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 7u);
  struct Want {
    std::optional<std::int64_t> cents;
    std::optional<std::int32_t> discount;
  };
  // Worked through in id order: a free app costs 0 despite its listed 500; the user's price 1499
  // beats 1999; a price given as text is parsed, with discount 0 when none is given; an empty
  // option leaves the price null but the discount 0; no option leaves both null; the user's
  // discount 15 beats 5; an id absent from the reply still gets a row with null values.
  const Want want[] = {{0, 0}, {1499, 25}, {1999, 0}, {{}, 0}, {{}, {}}, {100, 15}, {{}, {}}};
  for (std::size_t i = 0; i < 7; ++i) {
    const auto& got = (*r)[i];
    EXPECT_EQ(got.app_id, i + 1);
    EXPECT_EQ(got.price_cents, want[i].cents) << i + 1;
    EXPECT_EQ(got.discount_percent, want[i].discount) << i + 1;
    EXPECT_EQ(got.price_currency, "EUR");
    EXPECT_EQ(got.price_fetched_at, now);
    EXPECT_EQ(got.price_region, "DE");
    EXPECT_EQ(got.fetched_at, 0);  // new rows hold only price data
    EXPECT_EQ(got.is_multiplayer, std::nullopt);
  }
  ASSERT_EQ(store.inputs().size(), 1u);
  const auto in = store.inputs()[0];
  EXPECT_EQ(in["context"]["country_code"], "DE");
  EXPECT_EQ(in["data_request"]["include_all_purchase_options"], true);
  EXPECT_EQ(in["data_request"]["include_basic_info"], true);
  // Price requests ask for no tags, while descriptive ones ask for 20.
  EXPECT_EQ(in["data_request"]["include_tag_count"], 0);
  EXPECT_EQ(rows({1, 2, 3, 4, 5, 6, 7}), *r);
}

TEST_F(Refresh, OnlyStalePricesAreFetchedAndDescriptiveColumnsStay) {
  AppMetadata fresh = priced(1);
  fresh.price_region = "US";
  fresh.price_fetched_at = now - 3600;
  AppMetadata null_price = fresh;
  // Same region and age as the fresh row; only the missing price makes it stale.
  null_price.app_id = 2;
  null_price.price_cents.reset();
  AppMetadata other_region = priced(3);  // DE
  ASSERT_TRUE(metadata::upsert_rows(*f.db, std::vector<AppMetadata>{fresh, null_price, other_region}));
  store.item(2, R"("best_purchase_option":{"final_price_in_cents":700})");
  store.item(3, R"("best_purchase_option":{"final_price_in_cents":800})");
  auto r = prices({3, 1, 2, 3}, "US");
  ASSERT_TRUE(r.has_value());
  // Id 1 is dropped as fresh. The repeated 3 stays in the request, and repeats are removed only
  // from the result.
  EXPECT_EQ(store.id_chunks(), (std::vector<std::vector<std::uint32_t>>{{3, 2, 3}}));
  ASSERT_EQ(r->size(), 3u);  // a repeated id comes once, at its first place
  EXPECT_EQ((*r)[0].app_id, 3u);
  // The fresh row is answered from the table, in its place among the fetched ones.
  EXPECT_EQ((*r)[1], fresh);
  EXPECT_EQ((*r)[2].app_id, 2u);
  AppMetadata want3 = other_region;
  want3.price_cents = 800;
  want3.discount_percent = 0;
  want3.price_currency = "USD";
  want3.price_fetched_at = now;
  want3.price_region = "US";
  EXPECT_EQ((*r)[0], want3);
  EXPECT_EQ(row(3), want3);
  // A price that stays absent is asked for again at every call.
  store.item(4);
  ASSERT_TRUE(prices({4}, "US").has_value());
  ASSERT_EQ(row(4).value().price_cents, std::nullopt);
  ASSERT_TRUE(prices({4}, "US").has_value());
  // One request for ids 3 and 2 above, then one for each of the two calls for id 4.
  EXPECT_EQ(store.server.request_count(), 3u);
}

TEST_F(Refresh, FortyThousandFreshPricesAreAnsweredWithoutARequest) {
  // Each row gets a US price fetched at `now`, so the list is long enough to test the read while
  // leaving nothing to ask for.
  f.exec(fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
                     "INSERT INTO app_metadata (app_id, fetched_at, price_cents, price_fetched_at, price_region) "
                     "SELECT i, {0}, 100, {0}, 'US' FROM n",
                     now));
  std::vector<std::uint32_t> ids(40'000);
  std::iota(ids.begin(), ids.end(), 1);
  auto r = prices(ids, "US");
  ASSERT_TRUE(r.has_value()) << metadata::error_code(r.error());
  ASSERT_EQ(r->size(), ids.size());
  EXPECT_EQ(r->back().app_id, 40'000u);
  EXPECT_EQ(store.server.request_count(), 0u);
}

TEST_F(Refresh, FailedPriceRequestKeepsStoredRowsAndCreatesNone) {
  AppMetadata old = priced(1);
  ASSERT_TRUE(metadata::upsert_rows(*f.db, std::vector<AppMetadata>{old}));
  store.fail(2);
  // Both ids go in one request, because the stored DE price is stale for US, and failing 2 refuses
  // them together. A refused request changes nothing, whereas an id merely absent from a good
  // reply gets a new row.
  auto r = prices({1, 2}, "US");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, std::vector<AppMetadata>{old});
  EXPECT_EQ(count(), 1);
}

TEST_F(Refresh, DatabaseFailureWritesNothing) {
  store.item(1);
  try {
    // Leaving the scope by an exception while the lock is held makes later use of the database
    // fail, which both calls below must report as an error.
    auto guard = f.db->lock();
    throw 1;
  } catch (int) {
  }
  auto r = ensure({1});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(metadata::error_code(r.error()), "db_error");
  auto p = prices({1}, "US");
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(metadata::error_code(p.error()), "db_error");
}

TEST_F(Refresh, FailedWriteRollsBackEveryRow) {
  // A trigger that refuses the last row makes the transaction fail midway.
  f.exec("CREATE TRIGGER refuse BEFORE INSERT ON app_metadata WHEN NEW.app_id = 3 "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  for (std::uint32_t id : {1, 2, 3}) store.item(id);
  auto r = ensure({1, 2, 3});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(metadata::error_code(r.error()), "db_error");
  EXPECT_EQ(count(), 0);
}

TEST(MetadataErrorCodes, EveryKind) {
  EXPECT_EQ(metadata::error_code(metadata::MetadataError::database(db::DbError::poisoned())), "db_error");
  EXPECT_EQ(metadata::error_code(metadata::MetadataError::json("x")), "serde_error");
  // An HTTP status and a failed connection come from the same error type but map to different
  // codes.
  EXPECT_EQ(metadata::error_code(metadata::MetadataError::steam_api(steam_api::SteamApiError::status_code(500))),
            "steam_error");
  EXPECT_EQ(metadata::error_code(metadata::MetadataError::steam_api(steam_api::SteamApiError::network("x"))),
            "network_error");
}

TEST(PriceOnlyRow, HoldsOnlyPriceData) {
  // The currency follows from the region, GB giving GBP. The fetched_at of 0 makes the row stale
  // for descriptive data, so its id is still listed for a fetch.
  EXPECT_EQ(metadata::price_only_row(9, "GB", 42),
            (AppMetadata{9, {}, {}, 0, {}, "GBP", {}, 42, {}, {}, {}, {}, "GB"}));
}

}  // namespace
