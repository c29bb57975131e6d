/*
 * Checks the functions that turn database rows into typed values, called directly on a database
 * without going through a command. Each returns either a result or a DbError, and finding no user
 * is a success with nothing in it. The rule tested most is strictness: a stored value of the wrong
 * type or out of range fails the whole read instead of being converted or skipped.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <numeric>

#include "support/db_fixture.hpp"
#include "commands/db_readers.hpp"

using namespace qm;
using qm::test::DbFixture;

// The expected value for a row whose optional columns are all NULL and whose fetched_at is 0: the
// remaining fields keep their defaults.
static db::AppMetadata id_only(std::uint32_t id) {
  db::AppMetadata m;
  m.app_id = id;
  return m;
}

TEST(LoadCurrentUser, NoneWhenEmptyAndNonZeroIsTrue) {
  DbFixture f;
  // Two layers: the outer one says whether the read worked, the inner one whether there is a user.
  auto none = db::load_current_user(*f.db);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // The 5 in the fourth column must read as true, as any value but zero does.
  f.exec("INSERT INTO user VALUES ('76561198000000001', 'Ann', 'https://a/b.jpg', 5, 1700000000)");
  auto user = db::load_current_user(*f.db);
  ASSERT_TRUE(user.has_value() && user->has_value());
  EXPECT_EQ(**user, (db::User{"76561198000000001", "Ann", "https://a/b.jpg", true, 1700000000}));
}

TEST(LoadCurrentUser, WrongStorageTypeFailsTheRead) {
  DbFixture f;
  f.exec("INSERT INTO user VALUES ('1', 'Ann', 'a', 0, 'yesterday')");
  auto user = db::load_current_user(*f.db);
  ASSERT_FALSE(user.has_value());
  EXPECT_EQ(user.error().kind, db::DbError::Kind::Sqlite);
}

// Sorting by bytes would put Beta first, since capitals precede small letters in ASCII. The row of
// s2 must not appear. A NULL last_played stays empty, while a NULL playtime_2weeks reads as 0.
TEST(LoadGameCache, OrderIgnoresCaseAndOptionalColumnsRead) {
  DbFixture f;
  f.exec(R"(INSERT INTO game_cache (steam_id, app_id, name, playtime_minutes, icon_url, fetched_at, last_played, playtime_2weeks) VALUES
      ('s1', 30, 'gamma', 1, NULL, 100, NULL, NULL),
      ('s1', 10, 'alpha', 2, 'i.jpg', 100, 1600000000, 7),
      ('s1', 20, 'Beta', 3, NULL, 100, NULL, 0),
      ('s2', 40, 'aardvark', 4, NULL, 100, NULL, NULL))");
  auto games = db::load_game_cache(*f.db, "s1");
  ASSERT_TRUE(games.has_value()) << games.error().text();
  ASSERT_EQ(games->size(), 3u);
  EXPECT_EQ((*games)[0], (db::CachedGame{10, "alpha", 2, "i.jpg", 100, 1600000000, 7}));
  EXPECT_EQ((*games)[1].name, "Beta");
  EXPECT_EQ((*games)[2], (db::CachedGame{30, "gamma", 1, std::nullopt, 100, std::nullopt, 0}));

  // Picks by app id out of a list it is handed by move, so games must not be used afterwards.
  auto taken = db::take_cached_game(std::move(*games), 20);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->name, "Beta");
  EXPECT_FALSE(db::take_cached_game(std::vector<db::CachedGame>{}, 20).has_value());
}

// Each bad row is inserted after a good one, so a reader that skipped bad rows would return one
// game and fail here. 4294967296 is 2^32, one more than fits, and X'41' holds the byte for A but
// is a blob, not text.
TEST(LoadGameCache, ABadRowFailsTheWholeRead) {
  struct Case {
    const char* what;
    const char* row;
  } cases[] = {
      {"negative app id", "('s', -1, 'x', 0, NULL, 1, NULL, NULL)"},
      {"app id above u32", "('s', 4294967296, 'x', 0, NULL, 1, NULL, NULL)"},
      {"real playtime", "('s', 1, 'x', 1.5, NULL, 1, NULL, NULL)"},
      {"blob name", "('s', 1, X'41', 0, NULL, 1, NULL, NULL)"},
      {"text last_played", "('s', 1, 'x', 0, NULL, 1, 'soon', NULL)"},
  };
  DbFixture f;
  for (const auto& c : cases) {
    f.exec("DELETE FROM game_cache");
    f.exec("INSERT INTO game_cache (steam_id, app_id, name, playtime_minutes, icon_url, fetched_at, last_played, "
           "playtime_2weeks) VALUES ('s', 7, 'fine', 0, NULL, 1, NULL, NULL), " + std::string(c.row));
    auto games = db::load_game_cache(*f.db, "s");
    EXPECT_FALSE(games.has_value()) << c.what;
  }
}

TEST(LoadAppMetadata, EmptyListNeverTouchesTheDatabase) {
  db::Db closed{db::Connection{}};  // any statement on it would fail
  auto rows = db::load_app_metadata(closed, {});
  ASSERT_TRUE(rows.has_value());
  EXPECT_TRUE(rows->empty());
  // The counterpart: with one id the same closed database does fail, so the success above comes
  // from not asking it.
  const std::uint32_t one[] = {1};
  EXPECT_FALSE(db::load_app_metadata(closed, one).has_value());
}

TEST(LoadAppMetadata, RowsOncePerIdAscendingWithEveryColumn) {
  DbFixture f;
  f.exec(R"(INSERT INTO app_metadata (app_id, is_multiplayer, category_ids, fetched_at, price_cents, price_currency,
      discount_percent, price_fetched_at, cover_url, header_url, tag_ids, hero_url, price_region) VALUES
      (3, 2, '[1,2]', 50, 1999, 'EUR', -5, 60, 'c', 'h', '[9,3,9]', 'x', 'DE'),
      (1, NULL, NULL, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
      (2, 0, '[]', 10, 0, 'USD', 0, 11, NULL, NULL, '[]', NULL, NULL))");
  // Id 3 is asked for twice and 99 has no row, so two rows come back, 1 before 3. The stored 2
  // reads as true, and '[9,3,9]' is passed on as text with its duplicate.
  const std::uint32_t ids[] = {3, 1, 3, 99};
  auto rows = db::load_app_metadata(*f.db, ids);
  ASSERT_TRUE(rows.has_value()) << rows.error().text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], id_only(1));
  EXPECT_EQ((*rows)[1], (db::AppMetadata{3, true, "[1,2]", 50, 1999, "EUR", -5, 60, "c", "h", "[9,3,9]", "x", "DE"}));
}

TEST(LoadAppMetadata, DiscountOutsideI32AndTooManyIdsFail) {
  DbFixture f;
  // 2147483648 is 2^31, one above the largest signed 32-bit value.
  f.exec("INSERT INTO app_metadata (app_id, fetched_at, discount_percent) VALUES (1, 0, 2147483648)");
  const std::uint32_t one[] = {1};
  EXPECT_FALSE(db::load_app_metadata(*f.db, one).has_value());

  std::vector<std::uint32_t> many(db::MAX_PARAMS + 1);
  std::iota(many.begin(), many.end(), 1u);
  auto rows = db::load_app_metadata(*f.db, many);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind, db::DbError::Kind::Sqlite);
  // Exactly MAX_PARAMS ids must still work. The table is emptied first because the list contains
  // id 1, whose bad discount would fail the read for another reason.
  many.pop_back();
  f.exec("DELETE FROM app_metadata");
  EXPECT_TRUE(db::load_app_metadata(*f.db, many).has_value());
}
