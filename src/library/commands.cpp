#include "library/commands.hpp"

#include "core/clock.hpp"
#include "db/state.hpp"
#include "error_log/error_log.hpp"
#include "library/library.hpp"

namespace qm::library {

commands::Outcome library_get(commands::Call& call) {
  QM_TRY(force, call.boolean("forceRefresh"));
  QM_TRY(db, db::state_from_command(call));
  auto result = library_for_current_user(*db, force, &clock::unix_now_secs);
  if (!result) {
    const std::string code(error_code(result.error()));
    error_log::record(code, "library");
    return std::unexpected(code);
  }
  return std::move(*result);
}

}  // namespace qm::library
