/*
 * Adapts two play sync functions to page commands: each takes the database from the call, hands it
 * on, and answers JSON on success or a recorded error code under the module's name on failure.
 */
#include "play_sync/commands.hpp"

#include "commands/fail.hpp"
#include "db/state.hpp"
#include "play_sync/play_sync.hpp"

namespace qm::play_sync {

commands::Outcome play_sync_run(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  auto outcome = run(call.app(), *db);
  if (!outcome) return commands::fail_recorded(code(outcome.error()), MODULE);
  return Json(outcome_text(*outcome));
}

commands::Outcome machines_list(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  auto list = play_sync::machines_list(*db);
  if (!list) return commands::fail_recorded(code(list.error()), MODULE);
  return std::move(*list);
}

}  // namespace qm::play_sync
