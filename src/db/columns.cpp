/*
 * Narrows SQLite's 64-bit integers to smaller types, turning a value that does not fit into an
 * error instead of cutting it off. The optional readers pass NULL through as an empty result, so
 * it stays distinct from 0.
 */
#include "db/columns.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/error.hpp"

namespace qm::db {

namespace {

// For example "value -1 at index 0 (app_id) out of range for u32"; SQLite may give no column name,
// and then "?" stands in.
DbError out_of_range(const Statement& st, int i, std::int64_t v, const char* want) {
  const char* name = sqlite3_column_name(st.raw(), i);
  return DbError::sqlite(
      fmt::format("value {} at index {} ({}) out of range for {}", v, i, name ? name : "?", want));
}

}  // namespace

std::expected<std::uint32_t, DbError> col_u32(const Statement& st, int i) {
  QM_TRY(v, st.col_i64(i));
  // The limit is widened to 64 bits for the comparison, so 4294967295 passes and 4294967296 fails.
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(out_of_range(st, i, v, "u32"));
  return static_cast<std::uint32_t>(v);
}

std::expected<std::optional<std::uint32_t>, DbError> col_opt_u32(const Statement& st, int i) {
  QM_TRY(v, st.col_opt_i64(i));
  if (!v) return std::optional<std::uint32_t>{};
  if (*v < 0 || *v > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(out_of_range(st, i, *v, "u32"));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v));
}

std::expected<std::optional<std::int32_t>, DbError> col_opt_i32(const Statement& st, int i) {
  QM_TRY(v, st.col_opt_i64(i));
  if (!v) return std::optional<std::int32_t>{};
  if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(out_of_range(st, i, *v, "i32"));
  return std::optional<std::int32_t>(static_cast<std::int32_t>(*v));
}

}  // namespace qm::db
