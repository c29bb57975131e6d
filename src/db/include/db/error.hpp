#pragma once
#include <string>
#include <string_view>

namespace qm::db {

// The error of every database operation. At the command boundary every kind
// is the code "db_error".
struct DbError {
  enum class Kind { Sqlite, Io, Poisoned };
  Kind kind = Kind::Sqlite;
  std::string message;  // the inner error's text (empty for Poisoned)

  static DbError sqlite(std::string msg) { return {Kind::Sqlite, std::move(msg)}; }
  static DbError io(std::string msg) { return {Kind::Io, std::move(msg)}; }
  static DbError poisoned() { return {Kind::Poisoned, {}}; }

  // "sqlite: {0}", "io: {0}" or "db lock poisoned".
  std::string text() const;
  // "Sqlite", "Io" or "Poisoned".
  std::string_view debug_name() const;
};

inline std::string_view code(const DbError&) { return "db_error"; }

}  // namespace qm::db
