#pragma once
// The database: one SQLite file "quillmarsh.db" in the application data
// folder, one connection for the whole process behind one lock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/guarded.hpp"
#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace qm::db {

// The schema, applied at every start ("IF NOT EXISTS" everywhere).
extern const char* const SCHEMA;

// Opens "<folder>/quillmarsh.db" (creating it), sets the busy timeout, applies
// the schema, the column additions and the one-shot fixes.
std::expected<Connection, DbError> open(const std::filesystem::path& folder);

// Adds `column` to `table` unless a column of that exact name exists. Names
// come only from the program's fixed lists.
std::expected<void, DbError> add_column_if_missing(Connection& c, std::string_view table, std::string_view column,
                                                   std::string_view type);

// Runs `statement` once per database file, remembered by a marker row in `settings`.
std::expected<void, DbError> apply_fix_once(Connection& c, std::string_view marker, const char* statement);

// The managed handle of the connection. Every access locks it for the length
// of its statements (or its transaction).
class Db {
 public:
  explicit Db(Connection c) : conn_(std::in_place, std::move(c)) {}
  using Guard = Guarded<Connection>::Guard;
  // The connection, or Poisoned when a holder ended abnormally.
  std::expected<Guard, DbError> lock() {
    auto g = conn_.lock();
    if (!g) return std::unexpected(DbError::poisoned());
    return std::move(*g);
  }

 private:
  Guarded<Connection> conn_;
};

// The installation's identity (one row of `client_identity`).
struct ClientIdentity {
  std::string client_id;
  std::int64_t created_at = 0;
  bool crowdsource_opt_out = true;
};

// Reads the identity, creating it (a new v4 UUID, opted out) when the table is empty.
std::expected<ClientIdentity, DbError> ensure_client_identity(Db& db);

}  // namespace qm::db
