/*
 * Answers two page commands from the database found in the call's state. The library command
 * leaves the choice between cache and Steam to library_answer_for_current_user and itself only
 * turns an error into a recorded code. The first-seen command copies the whole table into memory,
 * then builds its JSON from the copy.
 */
#include "library/commands.hpp"

#include "commands/fail.hpp"
#include "core/clock.hpp"
#include "db/columns.hpp"
#include "db/db.hpp"
#include "error_log/error_log.hpp"
#include "library/library.hpp"

namespace qm::library {

namespace {

struct FirstSeen {
  std::uint32_t app_id;
  std::int64_t first_seen;
};

// One failing step or column gives up the rows read so far, so the caller gets the full table or
// an error.
std::expected<std::vector<FirstSeen>, db::DbError> read_first_seen(db::Db& db) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  auto st = (*conn)->prepare("SELECT app_id, first_seen FROM game_first_seen");
  if (!st) return std::unexpected(st.error());
  std::vector<FirstSeen> rows;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto id = db::col_u32(*st, 0);
    if (!id) return std::unexpected(id.error());
    auto seen = st->col_i64(1);
    if (!seen) return std::unexpected(seen.error());
    rows.push_back({*id, *seen});
  }
  return rows;
}

}  // namespace

commands::Outcome library_get(commands::Call& call) {
  QM_TRY(force, call.boolean("forceRefresh"));
  QM_TRY(db, call.state<db::Db>("db"));
  auto result = library_answer_for_current_user(*db, force, &clock::unix_now_secs);
  if (!result) {
    const std::string code(error_code(result.error()));
    error_log::record(code, "library");
    return std::unexpected(code);
  }
  return std::move(*result);
}

commands::Outcome games_first_seen_get(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  auto rows = read_first_seen(*db);
  if (!rows) return commands::fail_recorded("db_error", "library");
  // An explicit array makes an empty table answer [] instead of null.
  Json out = Json::array();
  for (const auto& r : *rows) {
    Json item;
    item["app_id"] = r.app_id;
    item["first_seen"] = r.first_seen;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace qm::library
