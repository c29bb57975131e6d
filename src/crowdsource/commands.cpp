/*
 * Runs the page commands for sharing install sizes: submit now, set the opt-out, and report the
 * current state. Each handler takes the database from the call's state, and a database failure is
 * recorded under the module's name. The small helpers take the database lock themselves.
 */
#include "crowdsource/commands.hpp"

#include <cstdint>
#include <optional>

#include "commands/fail.hpp"
#include "crowdsource/crowdsource.hpp"
#include "db/db.hpp"
#include "db/state.hpp"

namespace qm::crowdsource {

commands::Outcome installation_sizes_submit(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  auto s = submit(*db);
  // Only a database error arrives here; games whose upload failed are counted in the summary
  // instead.
  if (!s) return commands::fail_recorded(code(s.error()), MODULE);
  return to_json(*s);
}

using commands::fail_recorded;

namespace {

// There is no WHERE clause, so on an empty table this changes nothing and still succeeds; the
// identity row must exist first.
std::expected<void, db::DbError> set_opt_out(db::Db& db, bool opt_out) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  return (*conn)->execute("UPDATE client_identity SET crowdsource_opt_out = ?", opt_out ? 1 : 0);
}

std::expected<std::optional<std::int64_t>, db::DbError> last_submission_at(db::Db& db) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  auto st = (*conn)->prepare("SELECT MAX(submitted_at) FROM installation_submission");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // MAX over an empty table still yields one row, holding NULL, so "never submitted" normally goes
  // through the optional column read below.
  if (!*row) return std::optional<std::int64_t>{};
  return st->col_opt_i64(0);
}

}  // namespace

commands::Outcome installation_sizes_opt_out(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(opt_out, call.boolean("optOut"));
  if (auto identity = db::ensure_client_identity(*db); !identity) return fail_recorded("db_error", "crowdsource");
  if (auto r = set_opt_out(*db, opt_out); !r) return fail_recorded("db_error", "crowdsource");
  return Json(nullptr);
}

commands::Outcome installation_sizes_status(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  auto identity = db::ensure_client_identity(*db);
  if (!identity) return fail_recorded("db_error", "crowdsource");
  auto last = last_submission_at(*db);
  if (!last) return fail_recorded("db_error", "crowdsource");
  Json out;
  out["client_id"] = identity->client_id;
  out["opt_out"] = identity->crowdsource_opt_out;
  out["last_submission_at"] = *last ? Json(**last) : Json(nullptr);
  return out;
}

}  // namespace qm::crowdsource
