/*
 * Tests the database layer on real SQLite files in temporary folders. The opening tests prepare a
 * file through a raw connection, close it, and then let db::open create what is missing, add
 * columns and run one-time fixes, each remembered by a marker row in settings. The later tests
 * cover the client identity, which is reached through the locked Db handle, and the rules of the
 * SQLite wrapper: strict column types, parameter counts, transactions and cached statements.
 */
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "db/db.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
using qm::test::TempDir;

namespace {

// Collects the first column of each row in query order. It must be text in every row, because the
// strict getter refuses other types and NULL.
std::vector<std::string> strings(db::Connection& c, const char* sql) {
  std::vector<std::string> out;
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << st.error().text();
  while (*st->step()) out.push_back(*st->col_text(0));
  return out;
}

// Sorting by cid gives the table's physical column order, so a test can tell an appended column
// from one in its original place.
std::vector<std::string> columns(db::Connection& c, const std::string& table) {
  return strings(c, ("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid").c_str());
}

// Reads one integer from the first row; the query must return a row whose first column is an
// integer, as aggregates such as COUNT do.
std::int64_t scalar(db::Connection& c, const char* sql) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st);
  EXPECT_TRUE(*st->step());
  return *st->col_i64(0);
}

// Raw connection to the file, without the start-up steps.
db::Connection raw(const TempDir& dir) {
  // Creates the file if it is absent, under the name db::open uses, so what a test writes here is
  // what the start-up steps find.
  return *db::Connection::open_file((dir / "quillmarsh.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

}  // namespace

TEST(DbOpen, FreshFileGetsSchemaMarkersAndIdentity) {
  TempDir dir;
  auto c = db::open(dir.path());
  ASSERT_TRUE(c) << c.error().text();
  // Rowid order in sqlite_master is creation order, so this pins the sequence of the CREATE
  // statements as well as the names.
  EXPECT_EQ(strings(*c, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid"),
            (std::vector<std::string>{"user", "game_cache", "group_member", "app_metadata", "app_storage_requirement",
                                      "speed_test_result", "client_identity", "installation_submission", "settings",
                                      "game_lighting", "game_first_seen", "lighting_calibration", "remote_devices"}));
  // The name filter leaves out the indexes SQLite makes by itself for primary keys.
  EXPECT_EQ(strings(*c, "SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%'"),
            (std::vector<std::string>{"idx_game_cache_fetched", "idx_game_cache_name"}));
  // A new file gets its markers too, so the fixes are not run against it at a later start.
  EXPECT_EQ(strings(*c, "SELECT key || '=' || value FROM settings ORDER BY rowid"),
            (std::vector<std::string>{"refetch_metadata_for_cover_art=1", "refetch_metadata_for_hero_art=1",
                                      "refetch_metadata_for_tags=1", "v0_14_14_clear_stale_null_prices=1"}));
  EXPECT_EQ(columns(*c, "app_metadata"),
            (std::vector<std::string>{"app_id", "is_multiplayer", "category_ids", "fetched_at", "price_cents",
                                      "price_currency", "discount_percent", "price_fetched_at", "cover_url",
                                      "header_url", "tag_ids", "hero_url", "price_region"}));
  EXPECT_EQ(columns(*c, "game_cache"),
            (std::vector<std::string>{"steam_id", "app_id", "name", "playtime_minutes", "icon_url", "fetched_at",
                                      "last_played", "playtime_2weeks"}));

  // The handle takes the connection over; from here on the database is reached through it and no
  // longer through c.
  db::Db handle(std::move(*c));
  auto id = db::ensure_client_identity(handle);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->client_id.size(), 36u);
  // Character 14 of a hyphenated UUID is its version digit: 8 digits, a hyphen, 4 digits and a
  // hyphen come before it. A 4 means a random UUID.
  EXPECT_EQ(id->client_id[14], '4');
  EXPECT_TRUE(id->crowdsource_opt_out);
  auto again = db::ensure_client_identity(handle);
  EXPECT_EQ(again->client_id, id->client_id);
  EXPECT_EQ(again->created_at, id->created_at);
}

TEST(DbOpen, OldFileGainsMissingColumnsInOrderAndFixesRun) {
  TempDir dir;
  {
    // The inner scope closes this connection before db::open runs, so the start-up steps meet a
    // finished file from an earlier layout.
    auto c = raw(dir);
    ASSERT_TRUE(c.exec(R"(
      CREATE TABLE app_metadata (app_id INTEGER PRIMARY KEY, is_multiplayer INTEGER, category_ids TEXT,
                                 fetched_at INTEGER NOT NULL);
      CREATE TABLE game_cache (steam_id TEXT NOT NULL, app_id INTEGER NOT NULL, name TEXT NOT NULL,
                               playtime_minutes INTEGER NOT NULL DEFAULT 0, icon_url TEXT, fetched_at INTEGER NOT NULL,
                               PRIMARY KEY (steam_id, app_id));
      INSERT INTO app_metadata VALUES (10, 1, '1', 500), (20, 0, NULL, 600);
    )"));
  }
  auto c = db::open(dir.path());
  ASSERT_TRUE(c) << c.error().text();
  // The same list as for a new file: added columns must land in the order the schema declares
  // them, so both kinds of file end up alike.
  EXPECT_EQ(columns(*c, "app_metadata"),
            (std::vector<std::string>{"app_id", "is_multiplayer", "category_ids", "fetched_at", "price_cents",
                                      "price_currency", "discount_percent", "price_fetched_at", "cover_url",
                                      "header_url", "tag_ids", "hero_url", "price_region"}));
  // The rows came in with 500 and 600. The refetch fixes set both to 0, which keeps the row but
  // marks its metadata as out of date.
  EXPECT_EQ(scalar(*c, "SELECT SUM(fetched_at) FROM app_metadata"), 0);
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM app_metadata WHERE cover_url IS NULL"), 2);
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM game_cache"), 0);
  EXPECT_EQ(columns(*c, "game_cache").back(), "playtime_2weeks");
}

TEST(DbOpen, OldFileGainsTheNameIndexAndTheNameOrderNeedsNoSort) {
  TempDir dir;
  {
    auto c = raw(dir);
    // This table has the older index but not the one by name, and lacks the two newest columns
    // that the query below selects. The row of user 2 must not show up in user 1's list.
    ASSERT_TRUE(c.exec(R"(
      CREATE TABLE game_cache (steam_id TEXT NOT NULL, app_id INTEGER NOT NULL, name TEXT NOT NULL,
                               playtime_minutes INTEGER NOT NULL DEFAULT 0, icon_url TEXT, fetched_at INTEGER NOT NULL,
                               PRIMARY KEY (steam_id, app_id));
      CREATE INDEX idx_game_cache_fetched ON game_cache (steam_id, fetched_at DESC);
      INSERT INTO game_cache VALUES ('1', 10, 'beta', 0, NULL, 5), ('1', 20, 'Alpha', 0, NULL, 5),
                                    ('2', 30, 'aardvark', 0, NULL, 5);
    )"));
  }
  auto c = db::open(dir.path());
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='idx_game_cache_name'"), 1);
  // The rows the cache reads, in its order: the plan walks the index without a temporary sort.
  const char* read = "SELECT app_id, name, playtime_minutes, icon_url, fetched_at, last_played, playtime_2weeks "
                     "FROM game_cache WHERE steam_id = '1' ORDER BY name COLLATE NOCASE";
  std::string plan;
  // EXPLAIN QUERY PLAN returns the plan as rows without running the query; column 3 of each row
  // holds its readable text.
  auto st = c->prepare(std::string("EXPLAIN QUERY PLAN ") + read);
  ASSERT_TRUE(st);
  while (*st->step()) plan += *st->col_text(3) + "\n";
  EXPECT_NE(plan.find("idx_game_cache_name"), std::string::npos) << plan;
  // SQLite reports a separate sorting step as a temporary B-tree. Its absence proves that the
  // index delivers the names in order, which needs the index to use the same NOCASE collation as
  // the query.
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  EXPECT_EQ(strings(*c, "SELECT name FROM game_cache WHERE steam_id = '1' ORDER BY name COLLATE NOCASE"),
            (std::vector<std::string>{"Alpha", "beta"}));
  // The old index and the markers are untouched.
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM sqlite_master WHERE name='idx_game_cache_fetched'"), 1);
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM settings"), 4);
}

TEST(DbOpen, OnlyTheMissingColumnIsAddedAndDoneFixesStayDone) {
  TempDir dir;
  { ASSERT_TRUE(db::open(dir.path())); }
  {
    // The first open has already run the fixes and stored their markers. Only app_metadata is
    // replaced, so the markers now vouch for rows that no fix has touched.
    auto c = raw(dir);
    // Rebuild app_metadata without hero_url, keep markers.
    ASSERT_TRUE(c.exec(R"(
      DROP TABLE app_metadata;
      CREATE TABLE app_metadata (app_id INTEGER PRIMARY KEY, is_multiplayer INTEGER, category_ids TEXT,
        fetched_at INTEGER NOT NULL, price_cents INTEGER, price_currency TEXT, discount_percent INTEGER,
        price_fetched_at INTEGER, cover_url TEXT, header_url TEXT, tag_ids TEXT, price_region TEXT);
      INSERT INTO app_metadata (app_id, fetched_at, price_cents, price_fetched_at) VALUES (1, 777, NULL, 5), (2, 888, 999, 6);
    )"));
  }
  auto c = db::open(dir.path());
  ASSERT_TRUE(c);
  // SQLite appends an added column at the end, so hero_url now follows price_region, unlike in a
  // new file. Code that reads this table must name its columns and not rely on their position.
  EXPECT_EQ(columns(*c, "app_metadata").back(), "hero_url");
  // The sum stays 1665, so no refetch fix ran again although a column had to be added.
  EXPECT_EQ(scalar(*c, "SELECT SUM(fetched_at) FROM app_metadata"), 777 + 888);
  // Row 1 has a price time but no price, just what the null-price fix would clear. Both times
  // survive because its marker exists.
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM app_metadata WHERE price_fetched_at IS NOT NULL"), 2);
}

// A marker row marks its fix done whatever its value holds, a BLOB too.
TEST(DbOpen, MarkerRowsOfAnyValueCountAsDone) {
  // A zero, an empty text and a BLOB: a check that read the value, or insisted on text, would go
  // wrong on at least one of them.
  for (const char* value : {"'0'", "''", "x'fffe'"}) {
    TempDir dir;
    {
      auto c = raw(dir);
      // SCHEMA alone creates the tables without running fixes or storing markers, so the test
      // decides which fix counts as done.
      ASSERT_TRUE(c.exec(db::SCHEMA));
      ASSERT_TRUE(c.exec((std::string("INSERT INTO settings (key, value, updated_at) VALUES "
                                      "('v0_14_14_clear_stale_null_prices', ") + value + ", 1)").c_str()));
      ASSERT_TRUE(c.exec("INSERT INTO app_metadata (app_id, fetched_at, price_fetched_at) VALUES (1, 5, 42)"));
    }
    auto c = db::open(dir.path());
    ASSERT_TRUE(c);
    EXPECT_EQ(scalar(*c, "SELECT price_fetched_at FROM app_metadata"), 42) << "marker value '" << value << "'";
    // The three refetch fixes have no marker here and still run, resetting 5 to 0: each marker
    // holds back its own fix only.
    EXPECT_EQ(scalar(*c, "SELECT fetched_at FROM app_metadata"), 0);
  }
}

TEST(DbOpen, NullPriceFixClearsOnlyUnknownPrices) {
  TempDir dir;
  {
    auto c = raw(dir);
    ASSERT_TRUE(c.exec(db::SCHEMA));
    // Row 1 was fetched without finding a price, row 2 has one. Clearing the time of row 1 makes
    // its price count as never fetched, while row 2 keeps 200.
    ASSERT_TRUE(c.exec("INSERT INTO app_metadata (app_id, fetched_at, price_cents, price_fetched_at) VALUES "
                       "(1, 5, NULL, 100), (2, 5, 1999, 200)"));
  }
  auto c = db::open(dir.path());
  ASSERT_TRUE(c);
  EXPECT_EQ(strings(*c, "SELECT app_id || ':' || IFNULL(price_fetched_at, 'null') FROM app_metadata ORDER BY app_id"),
            (std::vector<std::string>{"1:null", "2:200"}));
}

TEST(DbOpen, SecondOpenChangesNothing) {
  TempDir dir;
  { ASSERT_TRUE(db::open(dir.path())); }
  // Comparing the whole file also catches writes that leave the data equal, such as updating a row
  // to the value it already has.
  auto before = qm::test::read_file(dir / "quillmarsh.db");
  { ASSERT_TRUE(db::open(dir.path())); }
  EXPECT_EQ(qm::test::read_file(dir / "quillmarsh.db"), before);
}

TEST(DbOpen, NotADatabaseFailsWithSqliteText) {
  TempDir dir;
  // A full page of letters has no SQLite header, so the file can be opened but fails once SQLite
  // reads it.
  qm::test::write_file(dir / "quillmarsh.db", std::string(4096, 'x'));
  auto c = db::open(dir.path());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().debug_name(), "Sqlite");
  // rfind with position 0 tests for a prefix: the match may only start at the first character.
  EXPECT_EQ(c.error().text().rfind("sqlite: ", 0), 0u) << c.error().text();
  EXPECT_NE(c.error().text().find("not a database"), std::string::npos) << c.error().text();
  // The detailed text stays in the error object; the code is the short form that callers compare.
  EXPECT_EQ(db::code(c.error()), "db_error");
}

TEST(DbError, TextsAndNames) {
  EXPECT_EQ(db::DbError::sqlite("boom").text(), "sqlite: boom");
  EXPECT_EQ(db::DbError::io("gone").text(), "io: gone");
  EXPECT_EQ(db::DbError::poisoned().text(), "db lock poisoned");
  EXPECT_EQ(db::DbError::io("x").debug_name(), "Io");
}

TEST(ClientIdentity, ExistingRowIsReturnedAsStoredAndOptOutReadsNonZero) {
  // The column is an integer, and whatever is not zero means opted out, so odd values such as 2 or
  // -1 fall on the side that shares nothing.
  struct Case { std::int64_t opt; bool want; } cases[] = {{0, false}, {1, true}, {2, true}, {-1, true}};
  for (auto cs : cases) {
    TempDir dir;
    auto c = db::open(dir.path());
    ASSERT_TRUE(c->execute("INSERT INTO client_identity VALUES ('abc', 0, ?)", cs.opt));
    db::Db handle(std::move(*c));
    auto id = db::ensure_client_identity(handle);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->client_id, "abc");
    // A creation time of 0 and a short id are returned as they are; an existing row is neither
    // repaired nor replaced.
    EXPECT_EQ(id->created_at, 0);
    EXPECT_EQ(id->crowdsource_opt_out, cs.want) << cs.opt;
  }
}

TEST(ClientIdentity, ConcurrentFirstCallsCreateOneRow) {
  TempDir dir;
  db::Db handle(std::move(*db::open(dir.path())));
  // Sized in advance so that each thread writes its own element; no element moves and the vector
  // needs no lock.
  std::vector<std::string> ids(8);
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) ts.emplace_back([&, i] { ids[i] = db::ensure_client_identity(handle)->client_id; });
  for (auto& t : ts) t.join();
  // If looking for the row and inserting it were separate steps, two threads could both find none
  // and return different ids.
  for (auto& id : ids) EXPECT_EQ(id, ids[0]);
  auto conn = handle.lock();
  EXPECT_EQ(scalar(**conn, "SELECT COUNT(*) FROM client_identity"), 1);
}

TEST(Sqlite, StrictColumnTypes) {
  TempDir dir;
  auto c = db::open(dir.path());
  auto st = c->prepare("SELECT 1, 'a', NULL, 2.5");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(*st->col_i64(0), 1);
  // Reading with the wrong getter is an error, not SQLite's usual conversion: 1 does not become
  // "1", and 2.5 is not cut to 2.
  EXPECT_FALSE(st->col_text(0));
  EXPECT_FALSE(st->col_i64(1));
  EXPECT_FALSE(st->col_text(2));
  EXPECT_FALSE(st->col_i64(2));
  // The optional getters relax the rule for NULL alone; text read as an optional integer below
  // still fails.
  EXPECT_EQ(*st->col_opt_text(2), std::nullopt);
  EXPECT_FALSE(st->col_opt_i64(1));
  EXPECT_FALSE(st->col_i64(3));
  EXPECT_DOUBLE_EQ(*st->col_f64(3), 2.5);
  EXPECT_FALSE(st->col_text(9));
  EXPECT_NE(st->col_text(0).error().text().find("invalid column type"), std::string::npos);
}

TEST(Sqlite, ParameterCountMustMatchAndLimitIs32766) {
  TempDir dir;
  auto c = db::open(dir.path());
  auto st = c->prepare("SELECT ?, ?");
  // SQLite treats an unbound parameter as NULL, so a missing argument would go unnoticed if the
  // count were not checked.
  EXPECT_FALSE(st->bind_all(1));
  EXPECT_TRUE(st->bind_all(1, 2));

  auto placeholders = [](int n) {
    std::string s = "SELECT 1 WHERE 1 IN (";
    for (int i = 0; i < n; ++i) s += i ? ",?" : "?";
    return s + ")";
  };
  // The limit itself must pass and one more must fail, already at prepare. Longer lists have to be
  // split into batches.
  EXPECT_TRUE(c->prepare(placeholders(db::MAX_PARAMS)));
  EXPECT_FALSE(c->prepare(placeholders(db::MAX_PARAMS + 1)));
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  TempDir dir;
  auto c = db::open(dir.path());
  {
    auto tx = db::Transaction::begin(*c);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(c->exec("INSERT INTO group_member VALUES ('1', 'a', 'u', 0)"));
  }
  // Leaving the scope without commit has to undo the insert and also end the transaction;
  // otherwise the next begin would fail.
  EXPECT_FALSE(c->in_transaction());
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM group_member"), 0);
  {
    auto tx = db::Transaction::begin(*c);
    ASSERT_TRUE(c->exec("INSERT INTO group_member VALUES ('1', 'a', 'u', 0)"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM group_member"), 1);
}

TEST(Sqlite, CachedStatementsComeBackResetAndAreNeverShared) {
  TempDir dir;
  auto c = db::open(dir.path());
  const char* sql = "SELECT ?1";
  sqlite3_stmt* first = nullptr;
  {
    auto a = c->prepare_cached(sql);
    ASSERT_TRUE(a);
    // Kept for comparison only: the raw pointer tells whether two wrappers stand for the same
    // SQLite statement.
    first = a->raw();
    ASSERT_TRUE(a->bind(1, std::string("x")));
    ASSERT_TRUE(*a->step());  // dropped mid-result
    // The same text while the first is in use is another statement.
    auto b = c->prepare_cached(sql);
    ASSERT_TRUE(b);
    EXPECT_NE(b->raw(), first);
    ASSERT_TRUE(b->bind(1, std::string("y")));
  }
  auto again = c->prepare_cached(sql);
  auto again2 = c->prepare_cached(sql);
  // Both statements used above were given back with values bound, one of them in the middle of its
  // result. Whichever are handed out again must start from the beginning and return NULL for the
  // unbound parameter.
  for (auto* st : {&*again, &*again2}) {
    ASSERT_TRUE(*st->step());
    EXPECT_TRUE(st->col_is_null(0)) << "bindings of the last use were kept";
  }
}

TEST(Sqlite, CachedStatementMayOutliveItsConnection) {
  TempDir dir;
  // Declared outside the block so that the statement lives on after the connection and its cache
  // are destroyed.
  std::optional<db::Statement> kept;
  {
    auto c = db::open(dir.path());
    // A moved connection keeps its cache.
    db::Connection moved = std::move(*c);
    auto st = moved.prepare_cached("SELECT 1");
    ASSERT_TRUE(st);
    kept.emplace(std::move(*st));
  }
  // Stepping must still work here, and the reset that follows must release the statement without
  // returning it to a cache that no longer exists.
  EXPECT_TRUE(*kept->step());
  kept.reset();
}
