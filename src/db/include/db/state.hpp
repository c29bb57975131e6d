#pragma once
// How tasks reach the managed database handle (command bodies take it with
// `call.state<db::Db>("db")`).
#include <memory>

#include "app/handle.hpp"
#include "db/db.hpp"

namespace qm::db {

// The managed handle, or null when setup has not made it managed yet.
inline std::shared_ptr<Db> try_state(const AppHandle& app) { return app.try_state<Db>(); }

}  // namespace qm::db
