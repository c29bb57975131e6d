/*
 * Checks how stored app rows are split into rows to answer and ids still to fetch, and how that
 * split becomes JSON. A row younger than 30 days is fresh; an older one is still answered, but its
 * id is also listed as missing. The answer can be built as a JSON tree or written directly as
 * text, and the tests hold both to the same bytes. The boundary test on the real clock goes
 * through at_one_second, while the test of the text written during reading passes a fixed clock.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>

#include "support/db_fixture.hpp"
#include "core/clock.hpp"
#include "metadata/cache.hpp"

using namespace qm;
using qm::test::DbFixture;

static db::AppMetadata id_only(std::uint32_t id) {
  db::AppMetadata m;
  m.app_id = id;
  return m;
}

namespace {

// Runs `check` with `now` taken before it; repeats when the clock's second
// changed meanwhile, so the boundary cases never flake.
template <class F>
void at_one_second(F&& check) {
  // `check` runs again in full on each attempt, so it has to build its own state, and it hands
  // back its assertions as a callable. They run only for an attempt that began and ended in the
  // same second.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto now = clock::unix_now_secs();
    auto result = check(now);
    if (clock::unix_now_secs() == now) {
      result();
      return;
    }
  }
  FAIL() << "clock kept moving";
}

}  // namespace

TEST(CachedRowsAndMissing, FreshnessBoundaryAndRepeats) {
  at_one_second([](std::int64_t now) {
    auto f = std::make_shared<DbFixture>();
    // The limit is 30 * 86400 = 2592000 seconds. Row 5 is one second younger and fresh, row 7 is
    // exactly that old and stale, and row 9 lies in the future and counts as fresh.
    f->exec(fmt::format("INSERT INTO app_metadata (app_id, fetched_at) VALUES (5, {}), (7, {}), (9, {})",
                        now - 2591999, now - 2592000, now + 1000));
    const std::uint32_t ids[] = {5, 7, 5, 9, 7};
    auto r = metadata::cached_rows_and_missing_ids(*f->db, ids);
    // ASSERT macros return void, so they cannot stand in the outer lambda, which returns a value.
    return [f, r] {
      ASSERT_TRUE(r.has_value());
      ASSERT_EQ(r->rows.size(), 3u);
      EXPECT_EQ(r->rows[0].app_id, 5u);
      EXPECT_EQ(r->rows[1].app_id, 7u);
      // Id 7 is stale and was asked for twice, so it is listed twice, although its row came back
      // once.
      EXPECT_EQ(r->missing, (std::vector<std::uint32_t>{7, 7}));
    };
  });
}

TEST(CachedRowsAndMissing, NoRowsMeansEveryIdMissingInOrder) {
  DbFixture f;
  const std::uint32_t ids[] = {5, 5, 3};
  auto r = metadata::cached_rows_and_missing_ids(*f.db, ids);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->rows.empty());
  EXPECT_EQ(r->missing, (std::vector<std::uint32_t>{5, 5, 3}));
}

TEST(CachedRowsAndMissing, FreshnessNeverOverflows) {
  db::AppMetadata row;
  // The largest value minus the smallest does not fit in 64 bits, so a plain now - fetched_at
  // would overflow here.
  row.fetched_at = std::numeric_limits<std::int64_t>::min();
  EXPECT_FALSE(metadata::is_fresh(row, std::numeric_limits<std::int64_t>::max()));
  row.fetched_at = std::numeric_limits<std::int64_t>::max();
  EXPECT_TRUE(metadata::is_fresh(row, 0));
}

TEST(MetadataJson, EveryKeyInOrderNullsIncluded) {
  Json out;
  metadata::write_app_metadata_json(id_only(1), out);
  EXPECT_EQ(dump_json(out),
            R"({"app_id":1,"is_multiplayer":null,"category_ids":null,"fetched_at":0,"price_cents":null,)"
            R"("price_currency":null,"discount_percent":null,"price_fetched_at":null,"cover_url":null,)"
            R"("header_url":null,"tag_ids":null,"hero_url":null,"price_region":null})");
  // A price of 0 and a false flag have to come out as values, distinct from the nulls above.
  const db::AppMetadata full{7, false, "[1,2]", 5, 0, "USD", 25, 6, "c", "h", "[9,3,9]", "x", "US"};
  Json map = Json::object();
  map["other"] = 1;
  metadata::write_entries_field(map, std::vector<db::AppMetadata>{full});
  EXPECT_EQ(dump_json(map),
            R"({"other":1,"entries":[{"app_id":7,"is_multiplayer":false,"category_ids":"[1,2]","fetched_at":5,)"
            R"("price_cents":0,"price_currency":"USD","discount_percent":25,"price_fetched_at":6,"cover_url":"c",)"
            R"("header_url":"h","tag_ids":"[9,3,9]","hero_url":"x","price_region":"US"}]})");
}

// The answer of app_metadata_get written as text is the text of the tree.
TEST(MetadataJson, AnswerTextIsTheTreeText) {
  // Extremes of the integer columns, a quote to escape, multi-byte text and bytes that are not
  // valid UTF-8. The header literal is split because the hex escape would otherwise swallow the
  // letters "ade" that follow it.
  db::AppMetadata full{4'294'967'295u,
                       true,
                       "[1,2,49]",
                       std::numeric_limits<std::int64_t>::max(),
                       std::numeric_limits<std::int64_t>::min(),
                       "\xe2\x82\xac",
                       std::numeric_limits<std::int32_t>::min(),
                       -1,
                       "https://cdn/cover \"x\".jpg",
                       "https://cdn/h\xc3\xa9" "ader.jpg",
                       "[19,492]",
                       "bad \xff\xfe",
                       "DE"};
  db::AppMetadata empty{0, std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  db::AppMetadata off = empty;
  off.app_id = 20;
  off.is_multiplayer = false;
  // An empty text has to be written as "", not as null.
  off.tag_ids = "";
  const std::vector<db::AppMetadata> rows{full, empty, off};
  for (const std::vector<std::uint32_t>& missing :
       {std::vector<std::uint32_t>{}, std::vector<std::uint32_t>{4'294'967'295u, 0, 0, 7}}) {
    // Zero, one and three entries cover the empty list, a list without separators and one with
    // them.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, rows.size()}) {
      const std::span<const db::AppMetadata> some(rows.data(), n);
      Json tree = Json::object();
      metadata::write_entries_field(tree, some);
      // Set after the entries, because keys are dumped in insertion order and the texts are
      // compared whole.
      tree["needs_fetch"] = missing;
      EXPECT_EQ(metadata::entries_and_needs_fetch_text(some, missing), dump_json(tree));
    }
  }
}

// Written while the rows are read, the answer is the text of the tree built
// from the same rows: fresh, stale and future rows, nulls, large numbers,
// non-ASCII and escaped texts, repeated and unknown ids.
TEST(MetadataJson, AnswerWrittenWhileReadingIsTheTreeText) {
  const std::int64_t now = 1'700'000'000;
  DbFixture f;
  // Without a column list the values follow the table's own column order, so a new or moved column
  // breaks this statement.
  f.exec(fmt::format(
      "INSERT INTO app_metadata VALUES "
      "(5, 1, '[1,49]', {}, 9223372036854775807, '\xe2\x82\xac', -2147483648, -1, 'https://c/\"x\".jpg', "
      "'https://h/\xc3\xa9.jpg', '[19]', 'tab\tnl\n', 'DE'), "
      "(7, 0, NULL, {}, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
      "(4294967295, NULL, '', {}, -9223372036854775808, '', 100, 0, '', '', '', '', '')",
      now - 2591999, now - 2592000, now + 1000));
  const metadata::NowFn clock = [now] { return now; };
  const std::vector<std::vector<std::uint32_t>> requests{
      {5, 7, 5, 4294967295u, 7, 3}, {3}, {}, {7}};
  for (const auto& ids : requests) {
    auto text = metadata::app_metadata_answer_text(*f.db, ids, clock);
    auto cached = metadata::cached_rows_and_missing_ids(*f.db, ids, clock);
    ASSERT_TRUE(text && cached);
    Json tree = Json::object();
    metadata::write_entries_field(tree, cached->rows);
    tree["needs_fetch"] = cached->missing;
    EXPECT_EQ(*text, dump_json(tree));
  }
  f.exec("UPDATE app_metadata SET cover_url = X'01' WHERE app_id = 7");  // a wrong storage type fails the read
  const std::uint32_t seven[] = {7};
  EXPECT_FALSE(metadata::app_metadata_answer_text(*f.db, seven, clock));
  EXPECT_FALSE(metadata::cached_rows_and_missing_ids(*f.db, seven, clock));
}
