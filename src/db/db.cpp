/*
 * Opens the database file, brings its tables up to date, and supplies the installation's identity
 * row. open applies the schema, column additions, indexes and one-time fixes in that order inside
 * one transaction. Each step checks whether it was already done, so the whole sequence runs at
 * every start. ensure_client_identity works later through the shared Db and its lock.
 */
#include "db/db.hpp"

#include <fmt/format.h>

#include <array>

#include "core/clock.hpp"
#include "core/uuid.hpp"

namespace qm::db {

// IF NOT EXISTS leaves an existing table as it is, so a column added only to this text never
// reaches files that already have the table; it needs an entry in COLUMN_ADDITIONS as well.
// Sharing of install sizes is off by default (crowdsource_opt_out is 1).
const char* const SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS user (
  steam_id TEXT PRIMARY KEY,
  persona_name TEXT NOT NULL,
  avatar_url TEXT NOT NULL,
  game_details_private INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS game_cache (
  steam_id TEXT NOT NULL,
  app_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  playtime_minutes INTEGER NOT NULL DEFAULT 0,
  icon_url TEXT,
  fetched_at INTEGER NOT NULL,
  PRIMARY KEY (steam_id, app_id)
);
CREATE INDEX IF NOT EXISTS idx_game_cache_fetched ON game_cache (steam_id, fetched_at DESC);
CREATE TABLE IF NOT EXISTS group_member (
  steam_id TEXT PRIMARY KEY,
  persona_name TEXT NOT NULL,
  avatar_url TEXT NOT NULL,
  added_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS app_metadata (
  app_id INTEGER PRIMARY KEY,
  is_multiplayer INTEGER,
  category_ids TEXT,
  fetched_at INTEGER NOT NULL,
  price_cents INTEGER,
  price_currency TEXT,
  discount_percent INTEGER,
  price_fetched_at INTEGER
);
CREATE TABLE IF NOT EXISTS app_storage_requirement (
  app_id INTEGER PRIMARY KEY,
  bytes INTEGER,
  fetched_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS speed_test_result (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  mbps REAL NOT NULL,
  measured_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS client_identity (
  client_id TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL,
  crowdsource_opt_out INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS installation_submission (
  app_id INTEGER PRIMARY KEY,
  size_bytes INTEGER NOT NULL,
  submitted_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS game_lighting (
  app_id INTEGER PRIMARY KEY,
  theme_json TEXT,
  auto_palette TEXT,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS game_first_seen (
  app_id INTEGER PRIMARY KEY,
  first_seen INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS lighting_calibration (
  source TEXT NOT NULL,
  device_id TEXT NOT NULL,
  fan INTEGER NOT NULL,
  gain_r REAL NOT NULL,
  gain_g REAL NOT NULL,
  gain_b REAL NOT NULL,
  PRIMARY KEY (source, device_id, fan)
);
CREATE TABLE IF NOT EXISTS remote_devices (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  platform TEXT NOT NULL,
  token_hash TEXT NOT NULL UNIQUE,
  paired_at INTEGER NOT NULL,
  last_seen_at INTEGER
);
)SQL";

namespace {

// A column that files made with an earlier schema may lack. Existing rows get NULL in it, so the
// type must not demand NOT NULL without a default.
struct ColumnAddition {
  const char* table;
  const char* column;
  const char* type;
};

// Some columns, such as price_cents, are also in SCHEMA and are found present in a new file;
// others, such as cover_url, exist only here and are added to new files too. The array size must
// equal the number of entries: a larger one would leave null pointers at the end.
constexpr std::array<ColumnAddition, 11> COLUMN_ADDITIONS{{
    {"app_metadata", "price_cents", "INTEGER"},
    {"app_metadata", "price_currency", "TEXT"},
    {"app_metadata", "discount_percent", "INTEGER"},
    {"app_metadata", "price_fetched_at", "INTEGER"},
    {"game_cache", "last_played", "INTEGER"},
    {"app_metadata", "cover_url", "TEXT"},
    {"app_metadata", "header_url", "TEXT"},
    {"app_metadata", "tag_ids", "TEXT"},
    {"app_metadata", "hero_url", "TEXT"},
    {"app_metadata", "price_region", "TEXT"},
    {"game_cache", "playtime_2weeks", "INTEGER"},
}};

// A data change made once per file. The marker is its key in the settings table, so renaming it
// runs the statement again, and it must not match the key of a real setting.
struct Fix {
  const char* marker;
  const char* statement;
};

// Three entries share one statement but have separate markers, so a file that already went through
// the first still gets the later ones. In a new file they change no rows and only leave their
// markers.
constexpr std::array<Fix, 4> FIXES{{
    {"refetch_metadata_for_cover_art", "UPDATE app_metadata SET fetched_at = 0"},
    {"refetch_metadata_for_hero_art", "UPDATE app_metadata SET fetched_at = 0"},
    {"refetch_metadata_for_tags", "UPDATE app_metadata SET fetched_at = 0"},
    {"v0_14_14_clear_stale_null_prices",
     "UPDATE app_metadata SET price_fetched_at = NULL WHERE price_cents IS NULL"},
}};

// Indexes added at start-up, after the column additions they may cover.
constexpr std::array<const char*, 1> INDEX_ADDITIONS{{
    // The cached library of one account in name order, read from the index
    // alone: no sort, and no look-up of each row in the table.
    "CREATE INDEX IF NOT EXISTS idx_game_cache_name ON game_cache (steam_id, name COLLATE NOCASE, app_id, "
    "playtime_minutes, icon_url, fetched_at, last_played, playtime_2weeks)",
}};

// How long SQLite waits for another connection's lock before it reports the database as busy.
constexpr int BUSY_TIMEOUT_MS = 5000;

}  // namespace

// SQLite has no ADD COLUMN IF NOT EXISTS, so the existing columns are listed first. Names and
// types cannot be bound as parameters and go straight into the SQL text, so pass only fixed
// identifiers.
std::expected<void, DbError> add_column_if_missing(Connection& c, std::string_view table, std::string_view column,
                                                   std::string_view type) {
  auto st = c.prepare(fmt::format("PRAGMA table_info({})", table));
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // Column 1 of table_info holds the column's name.
    auto name = st->col_text(1);
    if (!name) return std::unexpected(name.error());
    // This comparison is case-sensitive but SQLite's column names are not: a different spelling
    // would miss the column here and then fail as a duplicate in ALTER TABLE.
    if (*name == column) return {};
  }
  // A table that does not exist gives no rows above, so its error comes from this statement.
  auto alter = fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, type);
  return c.exec(alter.c_str());
}

// The fix and its marker are two separate writes; the caller's transaction makes them take effect
// together, so a failure between them cannot leave a change without its marker.
std::expected<void, DbError> apply_fix_once(Connection& c, std::string_view marker, const char* statement) {
  {
    auto st = c.prepare("SELECT value FROM settings WHERE key = ?");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(1, marker); !b) return b;
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row) return {};  // the row marks the fix done, whatever its value
  }
  if (auto r = c.exec(statement); !r) return r;
  return c.execute("INSERT INTO settings (key, value, updated_at) VALUES (?, '1', ?)", marker, clock::unix_now_secs());
}

// The transaction takes the write lock at its start, so two processes opening the same file update
// it in turn, and the second finds the columns and markers already there.
std::expected<Connection, DbError> open(const std::filesystem::path& folder) {
  const auto path = (folder / "quillmarsh.db").string();
  // NOMUTEX turns off SQLite's own locking of the connection, so only one thread at a time may use
  // it.
  auto conn = Connection::open_file(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!conn) return conn;
  // Set before the transaction begins, so that its BEGIN already waits for another process instead
  // of failing at once.
  if (const int rc = sqlite3_busy_timeout(conn->raw(), BUSY_TIMEOUT_MS); rc != SQLITE_OK)
    return std::unexpected(DbError::sqlite(fmt::format("{} (code {})", sqlite3_errstr(rc), rc)));
  {
    // One transaction for the schema and its additions: a new file is
    // written (and synced) once rather than once a statement, and a failing
    // step leaves the file as it was.
    auto tx = Transaction::begin(*conn, "BEGIN IMMEDIATE");
    if (!tx) return std::unexpected(tx.error());
    if (auto r = conn->exec(SCHEMA); !r) return std::unexpected(r.error());
    // Must precede the indexes and fixes: idx_game_cache_name covers last_played and
    // playtime_2weeks, which SCHEMA lacks, and the last fix uses price columns an older file may
    // not have.
    for (const auto& a : COLUMN_ADDITIONS)
      if (auto r = add_column_if_missing(*conn, a.table, a.column, a.type); !r) return std::unexpected(r.error());
    for (const char* index : INDEX_ADDITIONS)
      if (auto r = conn->exec(index); !r) return std::unexpected(r.error());
    for (const auto& f : FIXES)
      if (auto r = apply_fix_once(*conn, f.marker, f.statement); !r) return std::unexpected(r.error());
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  }
  return conn;
}

// Returns the stored identity or creates one. The database lock is held from the look-up to the
// commit, so two threads sharing this Db cannot both find the table empty and insert. The deferred
// transaction only reads in the usual case and asks for the write lock at the INSERT.
std::expected<ClientIdentity, DbError> ensure_client_identity(Db& db) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  Connection& c = **conn;
  auto tx = Transaction::begin(c, "BEGIN DEFERRED");
  if (!tx) return std::unexpected(tx.error());
  {
    auto st = c.prepare("SELECT client_id, created_at, crowdsource_opt_out FROM client_identity LIMIT 1");
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      auto id = st->col_text(0);
      if (!id) return std::unexpected(id.error());
      auto created = st->col_i64(1);
      if (!created) return std::unexpected(created.error());
      auto opt = st->col_i64(2);
      if (!opt) return std::unexpected(opt.error());
      return ClientIdentity{std::move(*id), *created, *opt != 0};
      // The read-only transaction is rolled back by the guard.
    }
  }
  // The opt-out flag given here must agree with the literal 1 in the INSERT: a new installation
  // shares nothing until the user opts in.
  ClientIdentity identity{uuid::v4(), clock::unix_now_secs(), true};
  if (auto r = c.execute("INSERT INTO client_identity (client_id, created_at, crowdsource_opt_out) VALUES (?, ?, 1)",
                         identity.client_id, identity.created_at);
      !r)
    return std::unexpected(r.error());
  // The identity is handed out only once it is stored, so a caller never uses an id that a failed
  // commit has lost.
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return identity;
}

}  // namespace qm::db
