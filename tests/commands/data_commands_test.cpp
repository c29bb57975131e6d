/*
 * Runs the commands that work on stored data from call to answer. Each test fills the fixture's
 * database with exec, sends a command by name with JSON arguments through call, and compares the
 * answer either as JSON text, which also fixes field order and nulls, or as a whole against ok or
 * rejected. Failures are provoked by dropping a table, storing a value of the wrong type or
 * passing bad arguments. The fixture's records then show which of them were logged, each as
 * code@area.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/app_fixture.hpp"
#include "core/clock.hpp"
#include "db/sqlite.hpp"

using namespace qm;
using test::AppFixture;
using test::ok;
using test::rejected;

TEST(AppMetadataGet, EmptyListAnswersWithoutTheDatabase) {
  AppFixture f;
  // With the table gone a query on it would be rejected, so the successful answer shows that an
  // empty list returns before the read.
  f.exec("DROP TABLE app_metadata");
  auto a = f.call("app_metadata_get", Json{{"appIds", Json::array()}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(dump_json(a.value), R"({"entries":[],"needs_fetch":[]})");
}

// App 10 was fetched 31 days ago (31 * 86400 = 2678400 seconds), so it is answered and also listed
// for fetching. App 20 has no row and is only listed, app 30 is fresh and only answered. The
// repeated 10 stays twice in needs_fetch but gives a single entry.
TEST(AppMetadataGet, StaleRowsAreAnsweredAndStillNeedAFetch) {
  AppFixture f;
  const auto now = clock::unix_now_secs();
  f.exec(fmt::format(
      "INSERT INTO app_metadata (app_id, is_multiplayer, category_ids, fetched_at, tag_ids) VALUES "
      "(10, 1, '[1,49]', {}, '[9]'), (30, 0, '[]', {}, NULL)",
      now - 31 * 86400, now));
  auto a = f.call("app_metadata_get", Json{{"appIds", {10, 20, 10, 30}}});
  ASSERT_TRUE(a.ok) << dump_json(a.value);
  EXPECT_EQ(a.value["needs_fetch"], (Json{10, 20, 10}));
  ASSERT_EQ(a.value["entries"].size(), 2u);
  EXPECT_EQ(dump_json(a.value["entries"][0]),
            fmt::format(R"({{"app_id":10,"is_multiplayer":true,"category_ids":"[1,49]","fetched_at":{},)"
                        R"("price_cents":null,"price_currency":null,"discount_percent":null,"price_fetched_at":null,)"
                        R"("cover_url":null,"header_url":null,"tag_ids":"[9]","hero_url":null,"price_region":null}})",
                        now - 31 * 86400));
  EXPECT_EQ(a.value.begin().key(), "entries");
}

// One id more than MAX_PARAMS fails in the database and is recorded. The -1 is refused while the
// arguments are read and leaves no record, which is why one record is expected after two failures.
TEST(AppMetadataGet, FailuresAreRecordedUnderMetadata) {
  AppFixture f;
  Json ids = Json::array();
  for (int i = 1; i <= db::MAX_PARAMS + 1; ++i) ids.push_back(i);
  EXPECT_EQ(f.call("app_metadata_get", Json{{"appIds", ids}}), rejected("db_error"));
  EXPECT_EQ(f.call("app_metadata_get", Json{{"appIds", {1, -1}}}),
            rejected("invalid args `appIds` for command `app_metadata_get`: invalid value: integer `-1`, expected u32"));
  EXPECT_EQ(f.records(), std::vector<std::string>{"db_error@metadata"});
}

TEST(GamesFirstSeenGet, AscendingAppIdsAndEmptyTable) {
  AppFixture f;
  EXPECT_EQ(dump_json(f.call("games_first_seen_get").value), "[]");
  f.exec("INSERT INTO game_first_seen VALUES (570, 1700000100), (10, 1700000000)");
  EXPECT_EQ(dump_json(f.call("games_first_seen_get").value),
            R"([{"app_id":10,"first_seen":1700000000},{"app_id":570,"first_seen":1700000100}])");
  // SQLite stores text in an integer column when it cannot convert it, so the insert succeeds and
  // the failure shows only on reading. That one row rejects the whole answer, including the two
  // good rows.
  f.exec("INSERT INTO game_first_seen VALUES (20, 'soon')");
  EXPECT_EQ(f.call("games_first_seen_get"), rejected("db_error"));
  EXPECT_EQ(f.records(), std::vector<std::string>{"db_error@library"});
}

TEST(SpeedTestLatest, NullThenTheNewestRow) {
  AppFixture f;
  EXPECT_EQ(f.call("speed_test_latest"), ok(nullptr));
  // The row measured at 200 is inserted before the one measured at 100, so the newest is told by
  // measured_at and not by insertion order. The whole number 250 still prints as 250.0.
  f.exec("INSERT INTO speed_test_result (mbps, measured_at) VALUES (250, 200), (93.5, 100)");
  auto a = f.call("speed_test_latest");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(dump_json(a.value), R"({"mbps":250.0,"measured_at":200})");
  f.exec("DROP TABLE speed_test_result");
  EXPECT_EQ(f.call("speed_test_latest"), rejected("db_error"));
  EXPECT_EQ(f.records(), std::vector<std::string>{"db_error@speed_test"});
}

// The first status call creates the identity, with opt_out true, and the later one must show the
// same id. Of the submissions at 500 and 900 the answer gives 900. The text "no" is refused as a
// boolean and leaves no record.
TEST(InstallationSizes, StatusCreatesTheIdentityAndOptOutChangesIt) {
  AppFixture f;
  auto fresh = f.call("installation_sizes_status");
  ASSERT_TRUE(fresh.ok);
  const std::string id = fresh.value["client_id"].get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(dump_json(fresh.value), R"({"client_id":")" + id + R"(","opt_out":true,"last_submission_at":null})");

  EXPECT_EQ(f.call("installation_sizes_opt_out", Json{{"optOut", false}}), ok(nullptr));
  f.exec("INSERT INTO installation_submission VALUES (1, 10, 500), (2, 20, 900)");
  EXPECT_EQ(dump_json(f.call("installation_sizes_status").value),
            R"({"client_id":")" + id + R"(","opt_out":false,"last_submission_at":900})");
  EXPECT_EQ(f.call("installation_sizes_opt_out", Json{{"optOut", true}}), ok(nullptr));
  EXPECT_EQ(f.call("installation_sizes_status").value["opt_out"], true);
  EXPECT_EQ(f.call("installation_sizes_opt_out", Json{{"optOut", "no"}}).ok, false);
  EXPECT_TRUE(f.records().empty());
}

// There is no status call beforehand. If opting out only updated an existing row, the false would
// be lost and the status call would report the default of true.
TEST(InstallationSizes, OptOutOnAFreshDatabaseCreatesTheIdentityFirst) {
  AppFixture f;
  EXPECT_EQ(f.call("installation_sizes_opt_out", Json{{"optOut", false}}), ok(nullptr));
  EXPECT_EQ(f.call("installation_sizes_status").value["opt_out"], false);
}

TEST(InstallationSizes, FailuresAreRecordedUnderCrowdsource) {
  AppFixture f;
  // The tables go one at a time: status already fails without the submissions, while the opt-out
  // is tried once the identity table is gone too. Each failure adds its own record.
  f.exec("DROP TABLE installation_submission");
  EXPECT_EQ(f.call("installation_sizes_status"), rejected("db_error"));
  f.exec("DROP TABLE client_identity");
  EXPECT_EQ(f.call("installation_sizes_opt_out", Json{{"optOut", true}}), rejected("db_error"));
  EXPECT_EQ(f.records(), (std::vector<std::string>{"db_error@crowdsource", "db_error@crowdsource"}));
}
