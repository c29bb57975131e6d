#pragma once
// How commands and tasks reach the managed database handle.
#include <memory>

#include "app/handle.hpp"
#include "commands/command.hpp"
#include "db/db.hpp"

namespace qm::db {

// The managed handle, or null when setup has not made it managed yet.
inline std::shared_ptr<Db> try_state(const AppHandle& app) { return app.try_state<Db>(); }

// The handle for a command's argument `db`, or the "state not managed" rejection.
inline std::expected<std::shared_ptr<Db>, std::string> state_from_command(const commands::Call& call) {
  return call.state<Db>("db");
}

}  // namespace qm::db
