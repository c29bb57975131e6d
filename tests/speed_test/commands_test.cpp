/*
 * Calls the speed_test_latest command through the app fixture: null for an empty table, then the
 * row with the highest measured_at, then db_error with one record once the table is gone.
 */
#include <gtest/gtest.h>

#include "support/app_fixture.hpp"

using namespace qm;
using test::AppFixture;
using test::ok;
using test::rejected;

TEST(SpeedTestLatest, NullThenTheNewestRow) {
  AppFixture f;
  EXPECT_EQ(f.call("speed_test_latest"), ok(nullptr));
  f.exec("INSERT INTO speed_test_result (mbps, measured_at) VALUES (250, 200), (93.5, 100)");
  auto a = f.call("speed_test_latest");
  ASSERT_TRUE(a.ok);
  // Inserted as 250, the speed comes back as the double 250.0.
  EXPECT_EQ(dump_json(a.value), R"({"mbps":250.0,"measured_at":200})");
  f.exec("DROP TABLE speed_test_result");
  EXPECT_EQ(f.call("speed_test_latest"), rejected("db_error"));
  EXPECT_EQ(f.records(), std::vector<std::string>{"db_error@speed_test"});
}
