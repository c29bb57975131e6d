/*
 * Checks load_app_metadata, which reads stored rows for a list of ids. Each stored row comes back
 * once, by ascending app id, whatever the order, repeats or length of the list, and ids without a
 * row are left out. A value of the wrong type or range fails the whole read instead of giving a
 * partial result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>

#include "support/db_fixture.hpp"
#include "metadata/rows.hpp"

using namespace qm;
using qm::test::DbFixture;

static db::AppMetadata id_only(std::uint32_t id) {
  db::AppMetadata m;
  m.app_id = id;
  return m;
}

TEST(LoadAppMetadata, EmptyListNeverTouchesTheDatabase) {
  db::Db closed{db::Connection{}};  // any statement on it would fail
  auto rows = db::load_app_metadata(closed, {});
  ASSERT_TRUE(rows.has_value());
  EXPECT_TRUE(rows->empty());
  // The same closed database fails for a single id, which shows that the empty list returned
  // before any statement.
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
  // Id 3 is asked for twice and comes back once, 99 has no row, and 2 is stored but not asked for.
  const std::uint32_t ids[] = {3, 1, 3, 99};
  auto rows = db::load_app_metadata(*f.db, ids);
  ASSERT_TRUE(rows.has_value()) << rows.error().text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], id_only(1));
  // Any non-zero flag reads as true: the stored value was 2. The negative discount is kept as it
  // is.
  EXPECT_EQ((*rows)[1], (db::AppMetadata{3, true, "[1,2]", 50, 1999, "EUR", -5, 60, "c", "h", "[9,3,9]", "x", "DE"}));
}

// A value of a wrong type in any column fails the whole read; the extremes
// each column holds are read.
TEST(LoadAppMetadata, EveryColumnOfAWrongTypeFailsTheRead) {
  DbFixture f;
  const std::uint32_t ids[] = {1, 4294967295u};
  f.exec("INSERT INTO app_metadata VALUES (4294967295, -1, '', -9223372036854775808, 9223372036854775807, '', "
         "-2147483648, 0, '', '', '', '', ''), (1, 1, 'a', 0, 0, 'b', 2147483647, 0, 'c', 'd', 'e', 'f', 'g')");
  auto rows = db::load_app_metadata(*f.db, ids);
  ASSERT_TRUE(rows.has_value()) << rows.error().text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1], (db::AppMetadata{4294967295u, true, "", std::numeric_limits<std::int64_t>::min(),
                                         std::numeric_limits<std::int64_t>::max(), "", -2147483648, 0, "", "", "", "",
                                         ""}));
  // `integer` marks the columns where a fraction or a word keeps its wrong type. SQLite would turn
  // 1.5 into the text "1.5" in a text column, so only the blob is wrong there.
  struct Case {
    const char* column;
    bool integer;
  } cases[] = {{"is_multiplayer", true},   {"category_ids", false},    {"fetched_at", true}, {"price_cents", true},
               {"price_currency", false},  {"discount_percent", true}, {"price_fetched_at", true},
               {"cover_url", false},       {"header_url", false},      {"tag_ids", false},   {"hero_url", false},
               {"price_region", false}};
  for (const auto& c : cases) {
    for (const char* value : {"X'01'", "1.5", "'soon'"}) {
      if (!c.integer && value[0] != 'X') continue;  // a text column stores these as text
      // Each bad value is undone before the next, or an earlier column would make every later read
      // fail and hide what is being tested.
      f.exec("SAVEPOINT s");
      f.exec(std::string("UPDATE app_metadata SET ") + c.column + " = " + value + " WHERE app_id = 1");
      EXPECT_FALSE(db::load_app_metadata(*f.db, ids).has_value()) << c.column << " = " << value;
      f.exec("ROLLBACK TO s");
      // ROLLBACK TO leaves the savepoint open, so it has to be released as well.
      f.exec("RELEASE s");
    }
  }
  // The row is whole again, so the failures above came from the values put in.
  EXPECT_TRUE(db::load_app_metadata(*f.db, ids).has_value());
}

TEST(LoadAppMetadata, DiscountOutsideI32Fails) {
  DbFixture f;
  // One more than the largest 32-bit signed value: the read has to fail, not wrap to a negative
  // discount.
  f.exec("INSERT INTO app_metadata (app_id, fetched_at, discount_percent) VALUES (1, 0, 2147483648)");
  const std::uint32_t one[] = {1};
  EXPECT_FALSE(db::load_app_metadata(*f.db, one).has_value());
}

// A list longer than the engine binds in one statement gives the same
// answer as a short one: each stored row once, by ascending app id, also
// for ids repeated far apart in the list.
TEST(LoadAppMetadata, AnyNumberOfIdsGivesEachRowOnceInOrder) {
  DbFixture f;
  // Rows exist for i = 7, 14, up to 39998, with app_id 3 * i: 21, 42, up to 119994.
  f.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
         "INSERT INTO app_metadata (app_id, fetched_at) SELECT i * 3, i FROM n WHERE i % 7 = 0");
  std::vector<std::uint32_t> ids(40'000);
  std::iota(ids.begin(), ids.end(), 1u);
  for (auto& id : ids) id *= 3;
  // Descending input, so the ascending result must come from the load itself.
  std::reverse(ids.begin(), ids.end());
  ids.push_back(21);      // again, at the far end
  // 119994 also stands third in the list. If the list is read in parts, the id falls in the first
  // and the last, and the row must still come once.
  ids.push_back(119994);  // a row's id and one past every row
  ids.push_back(4000000);
  auto rows = db::load_app_metadata(*f.db, ids);
  ASSERT_TRUE(rows.has_value()) << rows.error().text();
  // Integer division gives 5714 rows, one for each multiple of 7 up to 40000.
  ASSERT_EQ(rows->size(), 40'000u / 7);
  for (std::size_t i = 0; i < rows->size(); ++i) {
    EXPECT_EQ((*rows)[i].app_id, 21u * (i + 1)) << i;
    EXPECT_EQ((*rows)[i].fetched_at, static_cast<std::int64_t>(7 * (i + 1)));
  }
}
