/*
 * Runs the metadata commands by name through a whole application fixture and checks four things:
 * the JSON answer, the requests the scripted store received, the rows left in the database and the
 * errors that were recorded. A test first scripts the store, or points the endpoint at a dead
 * port, then calls the command and compares. The region cache is process state, so it is cleared
 * around each test; otherwise a region read in one test could answer in the next. A store that
 * can't be reached makes a refresh list failed ids, while a broken database makes the commands
 * reject.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "support/app_fixture.hpp"
#include "core/clock.hpp"
#include "metadata/cache.hpp"
#include "metadata/fake_store.hpp"
#include "metadata/region.hpp"

using namespace qm;
using test::ok;
using test::rejected;

namespace {

class Commands : public ::testing::Test {
 protected:
  void SetUp() override { metadata::reset_region_cache_for_tests(); }
  void TearDown() override { metadata::reset_region_cache_for_tests(); }

  // Points the store at a port where nothing listens.
  void unreachable() {
    std::string base;
    {
      // The server lives just long enough to give out an address; it is destroyed at the end of
      // the block, so the address is well formed but its port is closed.
      test::HttpServer gone;
      base = gone.base_url();
    }
    // Starts from the current endpoints so that the other addresses stay as they were.
    auto e = endpoints::current();
    e.steam_api = base;
    endpoints::set(e);
  }
  void poison() {
    try {
      // The exception unwinds through the held guard, which leaves the lock poisoned; commands
      // that lock the database afterwards answer "db_error". The throw is caught here so the test
      // itself goes on.
      auto guard = app.db->lock();
      throw 1;
    } catch (int) {
    }
  }
  std::int64_t count() {
    auto c = app.db->lock();
    // The statement is declared after the guard, so it is destroyed before the lock is released.
    auto st = (*c)->prepare("SELECT COUNT(*) FROM app_metadata");
    EXPECT_TRUE(st->step().value_or(false));
    return st->col_i64(0).value();
  }

  // Declared before the application, so the store is built first and outlives it.
  test::FakeStore store;
  test::AppFixture app;
};

TEST_F(Commands, RefreshEmptyListSendsNothing) {
  EXPECT_EQ(app.call("app_metadata_refresh", {{"appIds", Json::array()}}), ok(Json::parse(R"({"entries":[],"failed":[]})")));
  EXPECT_EQ(store.server.request_count(), 0u);
}

TEST_F(Commands, RefreshWithUnreachableStoreListsEveryIdAsFailed) {
  std::vector<std::uint32_t> ids(60);
  std::iota(ids.begin(), ids.end(), 500);
  // Gives 559 down to 500. The descending order shows that "failed" keeps the order of the request
  // and isn't sorted.
  std::reverse(ids.begin(), ids.end());
  unreachable();
  auto a = app.call("app_metadata_refresh", {{"appIds", ids}});
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(a.value["entries"], Json::array());
  EXPECT_EQ(a.value["failed"], Json(ids));
  EXPECT_EQ(count(), 0);
}

// More ids than one statement binds: the stored rows are read and every
// chunk is asked (here the store cannot be reached).
TEST_F(Commands, RefreshOfFortyThousandIdsAsksTheStore) {
  std::vector<std::uint32_t> ids(40'000);
  std::iota(ids.begin(), ids.end(), 1);
  unreachable();
  auto a = app.call("app_metadata_refresh", {{"appIds", ids}});
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(a.value["failed"].size(), ids.size());
  EXPECT_EQ(app.records(), std::vector<std::string>{});
}

TEST_F(Commands, RefreshUnknownIdIsFailedAndHasARow) {
  // Only id 1 is scripted, so the store leaves id 2 out of its reply.
  store.item(1, R"("categories":{"supported_player_categoryids":[1]},"tagids":[5])");
  auto a = app.call("app_metadata_refresh", {{"appIds", {2, 1}}});
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(a.value["failed"], Json::array({2}));
  ASSERT_EQ(a.value["entries"].size(), 2u);
  // Entries follow the request order {2, 1}, so the unknown id comes first.
  const auto& unknown = a.value["entries"][0];
  EXPECT_EQ(unknown["app_id"], 2);
  EXPECT_TRUE(unknown["is_multiplayer"].is_null());
  EXPECT_TRUE(unknown["category_ids"].is_null());
  // The column holds JSON as text, so the expected value is the string "[1]" and not an array.
  EXPECT_EQ(a.value["entries"][1]["category_ids"], "[1]");
  EXPECT_EQ(a.value["entries"][1]["is_multiplayer"], true);
  EXPECT_EQ(a.value.begin().key(), "entries");
  // The page's next read finds both fresh.
  auto got = app.call("app_metadata_get", {{"appIds", {1, 2}}});
  EXPECT_EQ(got.value["needs_fetch"], Json::array());
}

TEST_F(Commands, PriceRefreshAnswersAFreshStoredRowWithoutRequest) {
  const auto now = clock::unix_now_secs();
  // One of the two times is an hour old, and the row is still served from the database.
  db::AppMetadata row{7, true, "[1]", now, 1299, "USD", 0, now - 3600, {}, {}, "[]", {}, "US"};
  ASSERT_TRUE(metadata::upsert_rows(*app.db, std::vector<db::AppMetadata>{row}));
  Json want;
  metadata::write_app_metadata_json(row, want);
  EXPECT_EQ(app.call("app_price_refresh", {{"appId", 7}}), ok(want));
  EXPECT_EQ(store.server.request_count(), 0u);
}

TEST_F(Commands, PriceRefreshUsesTheRegionSetting) {
  app.exec("INSERT INTO settings (key, value, updated_at) VALUES ('store_region', 'GB', 1)");
  store.item(7, R"("best_purchase_option":{"final_price_in_cents":"999"})");
  auto a = app.call("app_price_refresh", {{"appId", 7}});
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(a.value["price_cents"], 999);
  EXPECT_EQ(a.value["price_currency"], "GBP");
  EXPECT_EQ(a.value["price_region"], "GB");
  // Storing a price doesn't mark the rest of the metadata as fetched, so this time stays 0
  // although a row now exists.
  EXPECT_EQ(a.value["fetched_at"], 0);
  EXPECT_EQ(store.inputs().at(0)["context"]["country_code"], "GB");
  EXPECT_EQ(count(), 1);
}

TEST_F(Commands, PriceRefreshOfNeverSeenAppWithUnreachableStoreIsNotStored) {
  unreachable();
  // The real clock is in use, so the stamp is bracketed between two readings and not compared with
  // one value.
  const auto before = clock::unix_now_secs();
  auto a = app.call("app_price_refresh", {{"appId", 9}});
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(a.value["fetched_at"], 0);
  EXPECT_TRUE(a.value["price_cents"].is_null());
  EXPECT_EQ(a.value["price_currency"], "USD");
  EXPECT_EQ(a.value["price_region"], "US");
  EXPECT_GE(a.value["price_fetched_at"].get<std::int64_t>(), before);
  EXPECT_LE(a.value["price_fetched_at"].get<std::int64_t>(), clock::unix_now_secs());
  EXPECT_EQ(count(), 0);
}

TEST_F(Commands, PoisonedDatabaseRejectsAndRecords) {
  // The item is there, so the rejections below can't come from the store.
  store.item(1);
  poison();
  EXPECT_EQ(app.call("app_metadata_refresh", {{"appIds", {1}}}), rejected("db_error"));
  EXPECT_EQ(app.call("app_price_refresh", {{"appId", 1}}), rejected("db_error"));
  EXPECT_EQ(app.call("store_tags_get"), rejected("db_error"));
  EXPECT_EQ(app.records(), (std::vector<std::string>{"db_error@metadata", "db_error@metadata", "db_error@metadata"}));
}

TEST_F(Commands, AboutAndTags) {
  store.item(3, R"("basic_info":{"short_description":"x &lt; y","developers":[{"name":"D"}]})");
  EXPECT_EQ(app.call("store_about_get", {{"appId", 3}}),
            ok(Json::parse(R"({"description":"x < y","developers":["D"],"publishers":[]})")));
  // An app the store doesn't know is a successful null; it adds nothing to the records checked at
  // the end.
  EXPECT_EQ(app.call("store_about_get", {{"appId", 4}}), ok(Json(nullptr)));
  store.fail(5);
  EXPECT_EQ(app.call("store_about_get", {{"appId", 5}}), rejected("steam_error"));

  store.server.route("GET", "/IStoreService/GetTagList/v1/",
                     test::Reply::json(R"({"response":{"tags":[{"tagid":19,"name":"Action"}]}})"));
  EXPECT_EQ(app.call("store_tags_get"), ok(Json::parse(R"([{"tagid":19,"name":"Action"}])")));
  EXPECT_EQ(app.records(), (std::vector<std::string>{"steam_error@metadata"}));
}

TEST_F(Commands, BadArgumentsAreRefusedBeforeTheBody) {
  EXPECT_FALSE(app.call("app_metadata_refresh", Json::object()).ok);
  // A negative id and, below, an id given as a string are refused rather than converted.
  EXPECT_FALSE(app.call("app_metadata_refresh", {{"appIds", {-1}}}).ok);
  EXPECT_FALSE(app.call("app_price_refresh", {{"appId", "7"}}).ok);
  EXPECT_FALSE(app.call("store_about_get", Json::object()).ok);
  EXPECT_EQ(store.server.request_count(), 0u);
  EXPECT_TRUE(app.records().empty());
}

}  // namespace
