/*
 * Connects the speed test to page commands: the handlers take the database from the call and
 * return JSON, or an error code recorded under the module name.
 */
#include "speed_test/commands.hpp"

#include "commands/fail.hpp"
#include "db/db.hpp"
#include "db/state.hpp"
#include "speed_test/latest.hpp"
#include "speed_test/run.hpp"

namespace qm::speed_test {

commands::Outcome speed_test_run(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  auto r = run(*db);
  if (!r) return commands::fail_recorded(code(r.error()), MODULE);
  return to_json(*r);
}

commands::Outcome speed_test_latest(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  auto latest = latest_result(*db);
  if (!latest) return commands::fail_recorded(code(latest.error()), "speed_test");
  // An empty table is a success with null, not an error.
  if (!*latest) return Json(nullptr);
  Json out;
  out["mbps"] = (*latest)->mbps;
  out["measured_at"] = (*latest)->measured_at;
  return out;
}

}  // namespace qm::speed_test
