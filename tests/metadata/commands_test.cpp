/*
 * Calls the app_metadata_get command through the app fixture and checks the whole reply: entries,
 * needs_fetch, error texts and the failures that get recorded. Rows are put straight into the
 * table with ages well away from the 30 day limit, so a tick of the real clock during a test
 * changes nothing.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/app_fixture.hpp"
#include "core/clock.hpp"
#include "db/sqlite.hpp"

using namespace qm;
using test::AppFixture;
using test::ok;
using test::rejected;

TEST(AppMetadataGet, EmptyListAnswersWithoutTheDatabase) {
  AppFixture f;
  // Without the table a read would fail, so an ok answer shows that none was tried.
  f.exec("DROP TABLE app_metadata");
  auto a = f.call("app_metadata_get", Json{{"appIds", Json::array()}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(dump_json(a.value), R"({"entries":[],"needs_fetch":[]})");
}

TEST(AppMetadataGet, StaleRowsAreAnsweredAndStillNeedAFetch) {
  AppFixture f;
  const auto now = clock::unix_now_secs();
  f.exec(fmt::format(
      "INSERT INTO app_metadata (app_id, is_multiplayer, category_ids, fetched_at, tag_ids) VALUES "
      "(10, 1, '[1,49]', {}, '[9]'), (30, 0, '[]', {}, NULL)",
      now - 31 * 86400, now));
  auto a = f.call("app_metadata_get", Json{{"appIds", {10, 20, 10, 30}}});
  ASSERT_TRUE(a.ok) << dump_json(a.value);
  // Id 10 is 31 days old and listed once per request, 20 has no row, and 30 was fetched just now.
  EXPECT_EQ(a.value["needs_fetch"], (Json{10, 20, 10}));
  ASSERT_EQ(a.value["entries"].size(), 2u);
  EXPECT_EQ(dump_json(a.value["entries"][0]),
            fmt::format(R"({{"app_id":10,"is_multiplayer":true,"category_ids":"[1,49]","fetched_at":{},)"
                        R"("price_cents":null,"price_currency":null,"discount_percent":null,"price_fetched_at":null,)"
                        R"("cover_url":null,"header_url":null,"tag_ids":"[9]","hero_url":null,"price_region":null}})",
                        now - 31 * 86400));
  EXPECT_EQ(a.value.begin().key(), "entries");
}

TEST(AppMetadataGet, FailuresAreRecordedUnderMetadata) {
  AppFixture f;
  // SQLite keeps text it cannot convert in an integer column, so the failure comes only when the
  // row is read.
  f.exec("INSERT INTO app_metadata (app_id, fetched_at) VALUES (1, 'soon')");
  EXPECT_EQ(f.call("app_metadata_get", Json{{"appIds", {1}}}), rejected("db_error"));
  EXPECT_EQ(f.call("app_metadata_get", Json{{"appIds", {1, -1}}}),
            rejected("invalid args `appIds` for command `app_metadata_get`: invalid value: integer `-1`, expected u32"));
  // Two calls failed but one record exists: the rejected argument is not recorded.
  EXPECT_EQ(f.records(), std::vector<std::string>{"db_error@metadata"});
}

// More ids than one statement binds: the same answer as for a short list.
TEST(AppMetadataGet, AHundredThousandIdsAreAnswered) {
  AppFixture f;
  const auto now = clock::unix_now_secs();
  f.exec(fmt::format("INSERT INTO app_metadata (app_id, fetched_at) VALUES (7, {}), (99999, {})", now, now - 40 * 86400));
  Json ids = Json::array();
  // Descending, so the ascending entries below cannot simply be following the request.
  for (int i = 100'000; i >= 1; --i) ids.push_back(i);
  auto a = f.call("app_metadata_get", Json{{"appIds", ids}});
  ASSERT_TRUE(a.ok) << dump_json(a.value);
  ASSERT_EQ(a.value["entries"].size(), 2u);
  EXPECT_EQ(a.value["entries"][0]["app_id"], 7);
  EXPECT_EQ(a.value["entries"][1]["app_id"], 99999);
  // Only 7 is fresh; 99999 is 40 days old and is both answered and listed.
  EXPECT_EQ(a.value["needs_fetch"].size(), 99'999u);
  EXPECT_EQ(a.value["needs_fetch"][0], 100'000);
  EXPECT_TRUE(f.records().empty());
}
