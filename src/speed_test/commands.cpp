#include "speed_test/commands.hpp"

#include "commands/fail.hpp"
#include "db/state.hpp"
#include "speed_test/run.hpp"

namespace qm::speed_test {

commands::Outcome speed_test_run(commands::Call& call) {
  QM_TRY(db, db::state_from_command(call));
  auto r = run(*db);
  if (!r) return commands::fail_recorded(code(r.error()), MODULE);
  return to_json(*r);
}

}  // namespace qm::speed_test
