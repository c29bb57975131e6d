/*
 * Runs the game cache reader against a real table filled by SQL. One test checks which rows come
 * back, in what order, and how NULL columns read; the other puts one unreadable row at a time
 * beside a good one and expects no list at all.
 */
#include <gtest/gtest.h>

#include "support/db_fixture.hpp"
#include "library/game_cache.hpp"

using namespace qm;
using qm::test::DbFixture;

TEST(LoadGameCache, OrderIgnoresCaseAndOptionalColumnsRead) {
  DbFixture f;
  f.exec(R"(INSERT INTO game_cache (steam_id, app_id, name, playtime_minutes, icon_url, fetched_at, last_played, playtime_2weeks) VALUES
      ('s1', 30, 'gamma', 1, NULL, 100, NULL, NULL),
      ('s1', 10, 'alpha', 2, 'i.jpg', 100, 1600000000, 7),
      ('s1', 20, 'Beta', 3, NULL, 100, NULL, 0),
      ('s2', 40, 'aardvark', 4, NULL, 100, NULL, NULL))");
  // The s2 row is left out. Plain byte order would put "Beta" before "alpha"; ignoring case gives
  // 10, 20, 30.
  auto games = db::load_game_cache(*f.db, "s1");
  ASSERT_TRUE(games.has_value()) << games.error().text();
  ASSERT_EQ(games->size(), 3u);
  EXPECT_EQ((*games)[0], (db::CachedGame{10, "alpha", 2, "i.jpg", 100, 1600000000, 7}));
  EXPECT_EQ((*games)[1].name, "Beta");
  // NULL reads differently by column: icon_url and last_played stay absent, while playtime_2weeks
  // becomes 0.
  EXPECT_EQ((*games)[2], (db::CachedGame{30, "gamma", 1, std::nullopt, 100, std::nullopt, 0}));

  auto taken = db::take_cached_game(std::move(*games), 20);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->name, "Beta");
  EXPECT_FALSE(db::take_cached_game(std::vector<db::CachedGame>{}, 20).has_value());
}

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
      {"playtime above u32", "('s', 1, 'x', 4294967296, NULL, 1, NULL, NULL)"},
      {"two weeks above u32", "('s', 1, 'x', 0, NULL, 1, NULL, 4294967296)"},
      {"negative two weeks", "('s', 1, 'x', 0, NULL, 1, NULL, -1)"},
      {"blob icon", "('s', 1, 'x', 0, X'05', 1, NULL, NULL)"},
      {"real fetched_at", "('s', 1, 'x', 0, NULL, 1.5, NULL, NULL)"},
  };
  DbFixture f;
  for (const auto& c : cases) {
    f.exec("DELETE FROM game_cache");
    // The good row 7 goes in with each bad one, so a reader that merely skipped bad rows would
    // return one game and fail here. 4294967296 is one more than u32 holds.
    f.exec("INSERT INTO game_cache (steam_id, app_id, name, playtime_minutes, icon_url, fetched_at, last_played, "
           "playtime_2weeks) VALUES ('s', 7, 'fine', 0, NULL, 1, NULL, NULL), " + std::string(c.row));
    auto games = db::load_game_cache(*f.db, "s");
    EXPECT_FALSE(games.has_value()) << c.what;
  }
}
