/*
 * Answers a request for one app's download estimate; every status estimate() can return goes out
 * as JSON, and only its error becomes a failure.
 */
#include "downloads/commands.hpp"

#include "commands/fail.hpp"
#include "db/state.hpp"
#include "downloads/downloads.hpp"

namespace qm::downloads {

commands::Outcome download_estimate_get(commands::Call& call) {
  QM_TRY(app_id, call.u32("appId"));
  QM_TRY(db, call.state<db::Db>("db"));
  auto e = estimate(*db, app_id);
  if (!e) return commands::fail_recorded(code(e.error()), MODULE);
  return to_json(*e);
}

}  // namespace qm::downloads
