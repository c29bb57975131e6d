/*
 * Checks the two layers of load_current_user's result: the outer one fails on a database error,
 * the inner one is empty when the user table has no row.
 */
#include <gtest/gtest.h>

#include "support/db_fixture.hpp"
#include "auth/user.hpp"

using namespace qm;
using qm::test::DbFixture;

TEST(LoadCurrentUser, NoneWhenEmptyAndNonZeroIsTrue) {
  DbFixture f;
  auto none = db::load_current_user(*f.db);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  f.exec("INSERT INTO user VALUES ('76561198000000001', 'Ann', 'https://a/b.jpg', 5, 1700000000)");
  auto user = db::load_current_user(*f.db);
  ASSERT_TRUE(user.has_value() && user->has_value());
  EXPECT_EQ(**user, (db::User{"76561198000000001", "Ann", "https://a/b.jpg", true, 1700000000}));
}

TEST(LoadCurrentUser, WrongStorageTypeFailsTheRead) {
  DbFixture f;
  // The last column holds text here, where the read expects an integer as in the test above.
  f.exec("INSERT INTO user VALUES ('1', 'Ann', 'a', 0, 'yesterday')");
  auto user = db::load_current_user(*f.db);
  ASSERT_FALSE(user.has_value());
  EXPECT_EQ(user.error().kind, db::DbError::Kind::Sqlite);
}
