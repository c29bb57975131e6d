/*
 * Wraps the SQLite C API in owning objects and turns its result codes into DbError values. A
 * Connection compiles SQL into a Statement, which is bound, stepped and read, then finalized or,
 * if it came from prepare_cached, put back on the free list of its text. The StatementCache is
 * shared between the connection and the statements borrowed from it. Transaction sends its BEGIN,
 * COMMIT and ROLLBACK through the connection's exec. Nothing here takes a lock, so statements must
 * be used and destroyed while the caller holds the connection.
 */
#include "db/sqlite.hpp"

#include <fmt/format.h>

#include <string>
#include <unordered_map>

namespace qm::db {

std::string DbError::text() const {
  switch (kind) {
    case Kind::Sqlite: return "sqlite: " + message;
    case Kind::Io: return "io: " + message;
    case Kind::Poisoned: return "db lock poisoned";
  }
  return "db lock poisoned";
}

std::string_view DbError::debug_name() const {
  switch (kind) {
    case Kind::Sqlite: return "Sqlite";
    case Kind::Io: return "Io";
    case Kind::Poisoned: return "Poisoned";
  }
  return "Poisoned";
}

namespace {
// Pairs the connection's latest error text with the result code, so it must run before another
// call on `db` replaces that text; a busy database gives "database is locked (code 5)". Without a
// connection the text comes from the code alone.
DbError error_of(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return DbError::sqlite(fmt::format("{} (code {})", msg ? msg : sqlite3_errstr(rc), rc));
}
const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "null";
  }
}
}  // namespace

// Compiled statements kept by a connection, by SQL text. Each text has a
// free list, so a statement in use is never handed out twice.
class StatementCache {
 public:
  // Together with std::equal_to<> this lets find() take a string_view, so a cache hit builds no
  // std::string.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>, Hash, std::equal_to<>> free;
  // Meets idle statements only: one in use is off its list and holds a share of the cache, so this
  // cannot run until it has come back.
  ~StatementCache() {
    for (auto& [sql, list] : free)
      for (auto* st : list) sqlite3_finalize(st);
  }
};

// ---- Statement ----

void Statement::release() {
  if (!st_) return;
  if (home_ && cache_) {
    // Resetting ends the read the statement may still have open, and clearing drops its bound
    // values; otherwise an idle statement would keep both and the next user would inherit them.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    home_->push_back(st_);
  } else {
    sqlite3_finalize(st_);
  }
  st_ = nullptr;
  home_ = nullptr;
  // Comes last, because dropping the final share destroys the cache and with it the list that
  // home_ pointed to.
  cache_.reset();
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    release();
    db_ = std::exchange(o.db_, nullptr);
    st_ = std::exchange(o.st_, nullptr);
    cache_ = std::move(o.cache_);
    home_ = std::exchange(o.home_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

DbError Statement::last_error() const { return error_of(db_, sqlite3_errcode(db_)); }

DbError Statement::param_count_error(int given) const {
  return DbError::sqlite(fmt::format("wrong number of parameters: statement takes {}, {} given", param_count(), given));
}

std::expected<void, DbError> Statement::check_bind(int rc) const {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(error_of(db_, rc));
}

std::expected<void, DbError> Statement::bind(int idx, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before the statement runs.
  return check_bind(sqlite3_bind_text64(st_, idx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
std::expected<void, DbError> Statement::bind(int idx, std::int64_t v) { return check_bind(sqlite3_bind_int64(st_, idx, v)); }
std::expected<void, DbError> Statement::bind(int idx, double v) { return check_bind(sqlite3_bind_double(st_, idx, v)); }
std::expected<void, DbError> Statement::bind(int idx, std::nullopt_t) { return check_bind(sqlite3_bind_null(st_, idx)); }

int Statement::param_count() const { return sqlite3_bind_parameter_count(st_); }
int Statement::column_count() const { return sqlite3_column_count(st_); }

std::expected<bool, DbError> Statement::step() {
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_, rc));
}

std::expected<void, DbError> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

std::expected<void, DbError> Statement::reset() {
  // The result is dropped because sqlite3_reset repeats the error of the last step, which step()
  // has already returned; it does not mean that the reset failed.
  sqlite3_reset(st_);
  return check_bind(sqlite3_clear_bindings(st_));
}

DbError Statement::type_error(int i, const char* want) const {
  const char* name = sqlite3_column_name(st_, i);
  return DbError::sqlite(fmt::format("invalid column type {} at index {} ({}), expected {}",
                                     type_name(sqlite3_column_type(st_, i)), i, name ? name : "?", want));
}

bool Statement::col_is_null(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
bool Statement::col_is_text(int i) const { return sqlite3_column_type(st_, i) == SQLITE_TEXT; }

std::expected<std::string, DbError> Statement::col_text(int i) const {
  if (i < 0 || i >= column_count()) return std::unexpected(DbError::sqlite(fmt::format("column index {} out of range", i)));
  // Without this check SQLite would convert quietly, and a stored integer 42 would read as "42".
  if (sqlite3_column_type(st_, i) != SQLITE_TEXT) return std::unexpected(type_error(i, "text"));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
  // Asked for after the text, since the count belongs to that UTF-8 form; building the string from
  // it keeps embedded NULs that a C string would cut off.
  const int n = sqlite3_column_bytes(st_, i);
  return std::string(p ? p : "", static_cast<std::size_t>(n));
}

// The readers below take a column's value once and read its type and content
// from it. (The connection of a Db has no mutex of its own and is used by one
// thread at a time, so the column's value may be read directly.)

std::expected<std::string_view, DbError> Statement::col_text_view(int i) const {
  if (i < 0 || i >= column_count()) return std::unexpected(DbError::sqlite(fmt::format("column index {} out of range", i)));
  sqlite3_value* v = sqlite3_column_value(st_, i);
  if (sqlite3_value_type(v) != SQLITE_TEXT) return std::unexpected(type_error(i, "text"));
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  const int n = sqlite3_value_bytes(v);
  return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

std::expected<std::optional<std::string_view>, DbError> Statement::col_opt_text_view(int i) const {
  if (i < 0 || i >= column_count()) return std::unexpected(DbError::sqlite(fmt::format("column index {} out of range", i)));
  sqlite3_value* v = sqlite3_column_value(st_, i);
  const int t = sqlite3_value_type(v);
  if (t == SQLITE_NULL) return std::optional<std::string_view>{};
  if (t != SQLITE_TEXT) return std::unexpected(type_error(i, "text"));
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  const int n = sqlite3_value_bytes(v);
  return std::optional<std::string_view>(p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view());
}

std::expected<std::int64_t, DbError> Statement::col_i64(int i) const {
  if (i < 0 || i >= column_count()) return std::unexpected(DbError::sqlite(fmt::format("column index {} out of range", i)));
  sqlite3_value* v = sqlite3_column_value(st_, i);
  if (sqlite3_value_type(v) != SQLITE_INTEGER) return std::unexpected(type_error(i, "integer"));
  return sqlite3_value_int64(v);
}

std::expected<double, DbError> Statement::col_f64(int i) const {
  if (i < 0 || i >= column_count()) return std::unexpected(DbError::sqlite(fmt::format("column index {} out of range", i)));
  const int t = sqlite3_column_type(st_, i);
  // Integers pass because a whole number may be stored as INTEGER in a column without REAL
  // affinity; beyond 2^53 the widening can round.
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return std::unexpected(type_error(i, "real"));
  return sqlite3_column_double(st_, i);
}

std::expected<std::optional<std::string>, DbError> Statement::col_opt_text(int i) const {
  // An index out of range skips this shortcut, so col_text reports it as an error instead of
  // letting it pass for NULL.
  if (i >= 0 && i < column_count() && col_is_null(i)) return std::optional<std::string>{};
  auto v = col_text(i);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::string>(std::move(*v));
}

std::expected<std::optional<std::int64_t>, DbError> Statement::col_opt_i64(int i) const {
  if (i < 0 || i >= column_count()) return std::unexpected(DbError::sqlite(fmt::format("column index {} out of range", i)));
  sqlite3_value* v = sqlite3_column_value(st_, i);
  const int t = sqlite3_value_type(v);
  if (t == SQLITE_NULL) return std::optional<std::int64_t>{};
  if (t != SQLITE_INTEGER) return std::unexpected(type_error(i, "integer"));
  return std::optional<std::int64_t>(sqlite3_value_int64(v));
}

std::expected<std::optional<double>, DbError> Statement::col_opt_f64(int i) const {
  if (i >= 0 && i < column_count() && col_is_null(i)) return std::optional<double>{};
  auto v = col_f64(i);
  if (!v) return std::unexpected(v.error());
  return std::optional<double>(*v);
}

// ---- Connection ----

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    cache_.reset();
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
    memos_ = std::move(o.memos_);
  }
  return *this;
}

Connection::~Connection() {
  // The cache goes before the handle so that idle statements are finalized first. If a borrowed
  // statement still keeps the cache alive, sqlite3_close_v2 puts off the real close until the last
  // statement is finalized.
  cache_.reset();
  if (db_) sqlite3_close_v2(db_);
}

DbError Connection::last_error() const { return error_of(db_, sqlite3_errcode(db_)); }

std::expected<Connection, DbError> Connection::open_file(const std::string& path, int flags) {
  // c_str() is read only up to the first NUL, so "a\0b" would open the file "a" instead.
  if (path.find('\0') != std::string::npos) return std::unexpected(DbError::sqlite("path holds a NUL character"));
#ifdef SQLITE_OPEN_EXRESCODE
  flags |= SQLITE_OPEN_EXRESCODE;
#endif
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still hand back a handle, which has to be closed; its message is copied
    // first, because the close frees it.
    DbError e = error_of(raw, rc);
    if (raw) sqlite3_close_v2(raw);
    return std::unexpected(e);
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_limit(raw, SQLITE_LIMIT_VARIABLE_NUMBER, MAX_PARAMS);
  return Connection(raw);
}

std::expected<Statement, DbError> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    if (st) sqlite3_finalize(st);
    return std::unexpected(error_of(db_, rc));
  }
  // Text holding only blanks or comments compiles without an error to no statement at all.
  if (!st) return std::unexpected(DbError::sqlite("empty statement"));
  return Statement(db_, st);
}

std::expected<Statement, DbError> Connection::prepare_cached(std::string_view sql) {
  if (!cache_) cache_ = std::make_shared<StatementCache>();
  auto it = cache_->free.find(sql);
  if (it == cache_->free.end()) it = cache_->free.emplace(std::string(sql), std::vector<sqlite3_stmt*>{}).first;
  // home_ keeps the address of this list: the map may rehash as texts are added, but its elements
  // stay in place, and entries are never erased.
  auto& list = it->second;
  if (!list.empty()) {
    sqlite3_stmt* st = list.back();
    list.pop_back();
    Statement out(db_, st);
    out.cache_ = cache_;
    out.home_ = &list;
    return out;
  }
  // The list is empty on first use or while its statements are all borrowed. Two overlapping uses
  // of one text thus compile two statements, and both are kept once returned.
  auto fresh = prepare(sql);
  if (!fresh) return fresh;
  fresh->cache_ = cache_;
  fresh->home_ = &list;
  return fresh;
}

std::expected<void, DbError> Connection::exec(const char* sql) {
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return {};
  std::string msg = fmt::format("{} (code {})", err ? err : sqlite3_errstr(rc), rc);
  sqlite3_free(err);
  return std::unexpected(DbError::sqlite(std::move(msg)));
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

// ---- Transaction ----

std::expected<Transaction, DbError> Transaction::begin(Connection& c, const char* begin) {
  if (auto r = c.exec(begin); !r) return std::unexpected(r.error());
  // Keeps the connection's address, so the connection must be neither moved nor destroyed until
  // the transaction has ended.
  return Transaction(&c);
}

Transaction::~Transaction() { rollback(); }

std::expected<void, DbError> Transaction::commit() {
  if (!c_) return std::unexpected(DbError::sqlite("transaction already ended"));
  auto r = c_->exec("COMMIT");
  if (!r) {
    // A failed COMMIT, for example on a busy database, can leave the transaction open. Rolling
    // back ends it, so a caller has to redo the whole transaction rather than call commit again.
    rollback();
    return r;
  }
  c_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (!c_) return;
  // SQLite may already have rolled back by itself after an error such as a full disk; ROLLBACK
  // would then fail for lack of a transaction.
  if (c_->in_transaction()) (void)c_->exec("ROLLBACK");
  c_ = nullptr;
}

}  // namespace qm::db
