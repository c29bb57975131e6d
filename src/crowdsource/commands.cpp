#include "crowdsource/commands.hpp"

#include "commands/fail.hpp"
#include "crowdsource/crowdsource.hpp"
#include "db/state.hpp"

namespace qm::crowdsource {

commands::Outcome installation_sizes_submit(commands::Call& call) {
  QM_TRY(db, db::state_from_command(call));
  auto s = submit(*db);
  if (!s) return commands::fail_recorded(code(s.error()), MODULE);
  return to_json(*s);
}

}  // namespace qm::crowdsource
