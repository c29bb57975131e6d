/*
 * Serves commands over stored metadata, first-seen times, speed tests and the crowdsource
 * settings. The private helpers each take the connection lock, run one statement and return a
 * DbError on failure. The handlers fetch the database, read their arguments, call a helper or
 * another module, and shape the result as JSON. Failures go through fail_recorded with a code and
 * a module name, while missing data is a normal answer.
 */
#include "commands/data_commands.hpp"

#include "commands/db_readers.hpp"
#include "commands/fail.hpp"
#include "db/state.hpp"
#include "metadata/cache.hpp"
#include "speed_test/latest.hpp"

namespace qm::commands::data {

namespace {

struct FirstSeen {
  std::uint32_t app_id;
  std::int64_t first_seen;
};

// A failed step or an unreadable column drops the rows gathered so far, so the caller gets the
// full table or an error. The query sets no order, so callers must not rely on one.
std::expected<std::vector<FirstSeen>, db::DbError> read_first_seen(db::Db& db) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  // The statement is declared after the connection, so it is destroyed first, while the lock is
  // still held.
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

// Without a WHERE clause this changes each row of the table. On an empty table it succeeds and
// stores nothing, so an identity row has to exist beforehand.
std::expected<void, db::DbError> set_opt_out(db::Db& db, bool opt_out) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  return (*conn)->execute("UPDATE client_identity SET crowdsource_opt_out = ?", opt_out ? 1 : 0);
}

// MAX without GROUP BY yields one row even for an empty table, with NULL in it, so "nothing
// submitted yet" arrives as an empty optional from the column read.
std::expected<std::optional<std::int64_t>, db::DbError> last_submission_at(db::Db& db) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  auto st = (*conn)->prepare("SELECT MAX(submitted_at) FROM installation_submission");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::int64_t>{};
  return st->col_opt_i64(0);
}

}  // namespace

Outcome app_metadata_get(Call& call) {
  QM_TRY(db, db::state_from_command(call));
  QM_TRY(app_ids, call.u32_list("appIds"));
  auto cached = metadata::cached_rows_and_missing_ids(*db, app_ids);
  if (!cached) return fail_recorded(db::code(cached.error()), "metadata");
  Json out = Json::object();
  metadata::write_entries_field(out, cached->rows);
  // Ids without cached data are listed beside the rows that were found, so a partly filled cache
  // still gives a successful answer.
  out["needs_fetch"] = cached->missing;
  return out;
}

Outcome games_first_seen_get(Call& call) {
  QM_TRY(db, db::state_from_command(call));
  auto rows = read_first_seen(*db);
  if (!rows) return fail_recorded("db_error", "library");
  Json out = Json::array();
  for (const auto& r : *rows) {
    Json item;
    item["app_id"] = r.app_id;
    item["first_seen"] = r.first_seen;
    out.push_back(std::move(item));
  }
  return out;
}

Outcome speed_test_latest(Call& call) {
  QM_TRY(db, db::state_from_command(call));
  auto latest = speed_test::latest_result(*db);
  if (!latest) return fail_recorded(speed_test::code(latest.error()), "speed_test");
  // No stored result is answered with null, which the caller can tell apart from a rejected call.
  if (!*latest) return Json(nullptr);
  Json out;
  out["mbps"] = (*latest)->mbps;
  out["measured_at"] = (*latest)->measured_at;
  return out;
}

Outcome installation_sizes_opt_out(Call& call) {
  QM_TRY(db, db::state_from_command(call));
  QM_TRY(opt_out, call.boolean("optOut"));
  // Must run before set_opt_out, whose UPDATE would otherwise lose the choice silently if there
  // were no identity row.
  if (auto identity = db::ensure_client_identity(*db); !identity) return fail_recorded("db_error", "crowdsource");
  if (auto r = set_opt_out(*db, opt_out); !r) return fail_recorded("db_error", "crowdsource");
  return Json(nullptr);
}

Outcome installation_sizes_status(Call& call) {
  QM_TRY(db, db::state_from_command(call));
  auto identity = db::ensure_client_identity(*db);
  if (!identity) return fail_recorded("db_error", "crowdsource");
  auto last = last_submission_at(*db);
  if (!last) return fail_recorded("db_error", "crowdsource");
  Json out;
  out["client_id"] = identity->client_id;
  out["opt_out"] = identity->crowdsource_opt_out;
  // The key is present in either case: null stands for no submission, so the caller need not test
  // for a missing field.
  out["last_submission_at"] = *last ? Json(**last) : Json(nullptr);
  return out;
}

}  // namespace qm::commands::data
