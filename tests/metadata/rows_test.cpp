#include <gtest/gtest.h>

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
  const std::uint32_t ids[] = {3, 1, 3, 99};
  auto rows = db::load_app_metadata(*f.db, ids);
  ASSERT_TRUE(rows.has_value()) << rows.error().text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], id_only(1));
  EXPECT_EQ((*rows)[1], (db::AppMetadata{3, true, "[1,2]", 50, 1999, "EUR", -5, 60, "c", "h", "[9,3,9]", "x", "DE"}));
}

TEST(LoadAppMetadata, DiscountOutsideI32AndTooManyIdsFail) {
  DbFixture f;
  f.exec("INSERT INTO app_metadata (app_id, fetched_at, discount_percent) VALUES (1, 0, 2147483648)");
  const std::uint32_t one[] = {1};
  EXPECT_FALSE(db::load_app_metadata(*f.db, one).has_value());

  std::vector<std::uint32_t> many(db::MAX_PARAMS + 1);
  std::iota(many.begin(), many.end(), 1u);
  auto rows = db::load_app_metadata(*f.db, many);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind, db::DbError::Kind::Sqlite);
  many.pop_back();
  f.exec("DELETE FROM app_metadata");
  EXPECT_TRUE(db::load_app_metadata(*f.db, many).has_value());
}
