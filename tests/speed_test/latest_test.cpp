/*
 * Checks how speed_test::latest_result tells an empty table from a failed read.
 */
#include <gtest/gtest.h>

#include "support/db_fixture.hpp"
#include "speed_test/latest.hpp"

using namespace qm;
using qm::test::DbFixture;

TEST(LatestSpeed, NoneThenNewestByMeasuredAt) {
  DbFixture f;
  auto none = speed_test::latest_result(*f.db);
  // Two layers: the outer value says that the query worked, the inner one that there was a row.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // Inserted newest first: the answer follows measured_at, not the row order.
  f.exec("INSERT INTO speed_test_result (mbps, measured_at) VALUES (80, 200), (12.5, 100)");
  auto latest = speed_test::latest_result(*f.db);
  ASSERT_TRUE(latest.has_value() && latest->has_value());
  EXPECT_EQ(**latest, (speed_test::LatestResult{80.0, 200}));
}

TEST(LatestSpeed, ABadValueIsADatabaseError) {
  DbFixture f;
  // SQLite can keep text in a numeric column, so the fault shows only when the row is read.
  f.exec("INSERT INTO speed_test_result (mbps, measured_at) VALUES ('fast', 1)");
  auto latest = speed_test::latest_result(*f.db);
  ASSERT_FALSE(latest.has_value());
  EXPECT_EQ(speed_test::code(latest.error()), "db_error");
  EXPECT_EQ(latest.error().db.kind, db::DbError::Kind::Sqlite);
}
