/*
 * Calls auth_get_current_user through a full app fixture and checks the answer and the failure
 * records for an empty, a filled and a missing user table.
 */
#include <gtest/gtest.h>

#include "support/app_fixture.hpp"

using namespace qm;
using test::AppFixture;
using test::ok;
using test::rejected;

TEST(AuthGetCurrentUser, NullBeforeSignInThenTheUser) {
  AppFixture f;
  EXPECT_EQ(f.call("auth_get_current_user"), ok(nullptr));
  // The fourth column holds 1, which the answer must turn into a JSON true.
  f.exec("INSERT INTO user VALUES ('76561198000000001', 'Ann', 'https://a/x.jpg', 1, 1700000000)");
  auto a = f.call("auth_get_current_user");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(dump_json(a.value),
            R"({"steam_id":"76561198000000001","persona_name":"Ann","avatar_url":"https://a/x.jpg",)"
            R"("game_details_private":true,"created_at":1700000000})");
  EXPECT_TRUE(f.records().empty());
}

TEST(AuthGetCurrentUser, DatabaseFailureIsRecordedUnderAuth) {
  AppFixture f;
  f.exec("DROP TABLE user");
  EXPECT_EQ(f.call("auth_get_current_user"), rejected("db_error"));
  EXPECT_EQ(f.records(), std::vector<std::string>{"db_error@auth"});
}
