#pragma once
// Strict readers of one integer column: a value outside the target type, or a
// wrong storage type, fails with DbError Sqlite naming the column.
#include <cstdint>
#include <expected>
#include <optional>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace qm::db {

std::expected<std::uint32_t, DbError> col_u32(const Statement& st, int i);
std::expected<std::optional<std::uint32_t>, DbError> col_opt_u32(const Statement& st, int i);
std::expected<std::optional<std::int32_t>, DbError> col_opt_i32(const Statement& st, int i);

}  // namespace qm::db
