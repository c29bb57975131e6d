#pragma once
// A small RAII layer over the SQLite C API: a connection, prepared statements
// with bound parameters and strictly typed column reads, and a transaction
// guard. Every failure is a DbError of kind Sqlite.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/error.hpp"

namespace qm::db {

class StatementCache;

// Largest number of bound parameters in one statement (callers that build
// statements with many placeholders split their work by this).
inline constexpr int MAX_PARAMS = 32766;

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept
      : db_(std::exchange(o.db_, nullptr)),
        st_(std::exchange(o.st_, nullptr)),
        cache_(std::move(o.cache_)),
        home_(std::exchange(o.home_, nullptr)) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding: indexes start at 1, as in SQL.
  std::expected<void, DbError> bind(int idx, std::string_view v);
  std::expected<void, DbError> bind(int idx, const char* v) { return bind(idx, std::string_view(v)); }
  std::expected<void, DbError> bind(int idx, const std::string& v) { return bind(idx, std::string_view(v)); }
  std::expected<void, DbError> bind(int idx, std::int64_t v);
  std::expected<void, DbError> bind(int idx, int v) { return bind(idx, static_cast<std::int64_t>(v)); }
  std::expected<void, DbError> bind(int idx, std::uint32_t v) { return bind(idx, static_cast<std::int64_t>(v)); }
  std::expected<void, DbError> bind(int idx, bool v) { return bind(idx, static_cast<std::int64_t>(v ? 1 : 0)); }
  std::expected<void, DbError> bind(int idx, double v);
  std::expected<void, DbError> bind(int idx, std::nullopt_t);
  template <class T>
  std::expected<void, DbError> bind(int idx, const std::optional<T>& v) {
    if (!v) return bind(idx, std::nullopt);
    return bind(idx, *v);
  }

  // Binds every argument in order to parameters 1..N; the count must match
  // the statement's parameter count.
  template <class... Args>
  std::expected<void, DbError> bind_all(const Args&... args) {
    if (static_cast<int>(sizeof...(Args)) != param_count())
      return std::unexpected(param_count_error(static_cast<int>(sizeof...(Args))));
    int i = 0;
    std::expected<void, DbError> r;
    ((r = r ? bind(++i, args) : r), ...);
    return r;
  }

  int param_count() const;

  // Advances: true when a row is ready, false when done.
  std::expected<bool, DbError> step();
  // Steps to the end, ignoring rows (for statements that return none).
  std::expected<void, DbError> run();
  std::expected<void, DbError> reset();

  // Strict column reads: the stored type must match (NULL only for the optional readers).
  std::expected<std::string, DbError> col_text(int i) const;
  std::expected<std::int64_t, DbError> col_i64(int i) const;
  std::expected<double, DbError> col_f64(int i) const;  // REAL, or INTEGER widened
  std::expected<std::optional<std::string>, DbError> col_opt_text(int i) const;
  // The same reads without a copy: the view holds until the next step or reset.
  std::expected<std::string_view, DbError> col_text_view(int i) const;
  std::expected<std::optional<std::string_view>, DbError> col_opt_text_view(int i) const;
  std::expected<std::optional<std::int64_t>, DbError> col_opt_i64(int i) const;
  std::expected<std::optional<double>, DbError> col_opt_f64(int i) const;
  bool col_is_null(int i) const;
  // True when the column's value is stored as TEXT.
  bool col_is_text(int i) const;
  int column_count() const;

  sqlite3_stmt* raw() const { return st_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  void release();
  DbError last_error() const;
  DbError param_count_error(int given) const;
  std::expected<void, DbError> check_bind(int rc) const;
  DbError type_error(int i, const char* want) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  // For a statement from the connection's cache: the cache (kept alive while
  // the statement is, even past the connection) and its free list.
  std::shared_ptr<StatementCache> cache_;
  std::vector<sqlite3_stmt*>* home_ = nullptr;
};

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& o) noexcept
      : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)), memos_(std::move(o.memos_)) {}
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens (creating when missing) with the given SQLite open flags and turns
  // on extended result codes.
  static std::expected<Connection, DbError> open_file(const std::string& path, int flags);

  std::expected<Statement, DbError> prepare(std::string_view sql);
  // Like `prepare`, but keeps the compiled statement for the next use of the
  // same text: for the small statements that run on every request. The
  // statement comes back reset with no bindings.
  std::expected<Statement, DbError> prepare_cached(std::string_view sql);
  // Runs a batch of statements in turn, stopping at the first failure.
  std::expected<void, DbError> exec(const char* sql);

  // Prepares, binds every argument and runs a statement that returns no rows.
  template <class... Args>
  std::expected<void, DbError> execute(std::string_view sql, const Args&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(args...); !b) return b;
    return st->run();
  }

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;
  sqlite3* raw() const { return db_; }

  // What a module keeps between requests about the file this connection has
  // open, one value of each type, made empty on first use and dropped with
  // the connection. For facts the file only ever gains (rows never deleted),
  // which stay true for as long as the connection is open.
  template <class T>
  T& memo() {
    auto& slot = memos_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  DbError last_error() const;
  sqlite3* db_ = nullptr;
  std::shared_ptr<StatementCache> cache_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> memos_;
};

// A transaction that rolls back unless committed.
class Transaction {
 public:
  // `begin` is the statement that opens it ("BEGIN", "BEGIN IMMEDIATE", ...).
  static std::expected<Transaction, DbError> begin(Connection& c, const char* begin = "BEGIN");
  Transaction(Transaction&& o) noexcept : c_(std::exchange(o.c_, nullptr)) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  std::expected<void, DbError> commit();
  // Rolls back now; the error of ROLLBACK itself is ignored.
  void rollback();

 private:
  explicit Transaction(Connection* c) : c_(c) {}
  Connection* c_;
};

}  // namespace qm::db
