/*
 * Calls the games_first_seen_get command through the app fixture and compares its JSON text, and
 * after a bad row its rejection code and error record.
 */
#include <gtest/gtest.h>

#include "support/app_fixture.hpp"

using namespace qm;
using test::AppFixture;
using test::ok;
using test::rejected;

TEST(GamesFirstSeenGet, AscendingAppIdsAndEmptyTable) {
  AppFixture f;
  EXPECT_EQ(dump_json(f.call("games_first_seen_get").value), "[]");
  f.exec("INSERT INTO game_first_seen VALUES (570, 1700000100), (10, 1700000000)");
  EXPECT_EQ(dump_json(f.call("games_first_seen_get").value),
            R"([{"app_id":10,"first_seen":1700000000},{"app_id":570,"first_seen":1700000100}])");
  // One text date fails the whole answer, though two good rows remain.
  f.exec("INSERT INTO game_first_seen VALUES (20, 'soon')");
  EXPECT_EQ(f.call("games_first_seen_get"), rejected("db_error"));
  EXPECT_EQ(f.records(), std::vector<std::string>{"db_error@library"});
}
