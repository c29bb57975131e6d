/*
 * Drives the two installation-size commands, status and opt-out, through the application fixture
 * and compares their JSON replies. Both work on one stored client identity, which whichever
 * command runs first creates, and failures must leave a record tagged with the crowdsource area.
 */
#include <gtest/gtest.h>

#include "support/app_fixture.hpp"

using namespace qm;
using test::AppFixture;
using test::ok;
using test::rejected;

TEST(InstallationSizes, StatusCreatesTheIdentityAndOptOutChangesIt) {
  AppFixture f;
  auto fresh = f.call("installation_sizes_status");
  ASSERT_TRUE(fresh.ok);
  const std::string id = fresh.value["client_id"].get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(dump_json(fresh.value), R"({"client_id":")" + id + R"(","opt_out":true,"last_submission_at":null})");

  EXPECT_EQ(f.call("installation_sizes_opt_out", Json{{"optOut", false}}), ok(nullptr));
  // Two rows whose last columns are 500 and 900: the status must report the later one, 900, as
  // last_submission_at.
  f.exec("INSERT INTO installation_submission VALUES (1, 10, 500), (2, 20, 900)");
  EXPECT_EQ(dump_json(f.call("installation_sizes_status").value),
            R"({"client_id":")" + id + R"(","opt_out":false,"last_submission_at":900})");
  EXPECT_EQ(f.call("installation_sizes_opt_out", Json{{"optOut", true}}), ok(nullptr));
  EXPECT_EQ(f.call("installation_sizes_status").value["opt_out"], true);
  // A string is refused, not coerced to a boolean. The empty record list below shows that such a
  // bad argument is not recorded as a failure.
  EXPECT_EQ(f.call("installation_sizes_opt_out", Json{{"optOut", "no"}}).ok, false);
  EXPECT_TRUE(f.records().empty());
}

TEST(InstallationSizes, OptOutOnAFreshDatabaseCreatesTheIdentityFirst) {
  AppFixture f;
  EXPECT_EQ(f.call("installation_sizes_opt_out", Json{{"optOut", false}}), ok(nullptr));
  EXPECT_EQ(f.call("installation_sizes_status").value["opt_out"], false);
}

TEST(InstallationSizes, FailuresAreRecordedUnderCrowdsource) {
  AppFixture f;
  // Only the submission table goes first, so the identity is still readable and the status fails
  // on its last-submission lookup.
  f.exec("DROP TABLE installation_submission");
  EXPECT_EQ(f.call("installation_sizes_status"), rejected("db_error"));
  f.exec("DROP TABLE client_identity");
  EXPECT_EQ(f.call("installation_sizes_opt_out", Json{{"optOut", true}}), rejected("db_error"));
  EXPECT_EQ(f.records(), (std::vector<std::string>{"db_error@crowdsource", "db_error@crowdsource"}));
}
