#include "metadata/commands.hpp"

#include "commands/fail.hpp"
#include "db/db.hpp"
#include "metadata/cache.hpp"

namespace qm::metadata {

commands::Outcome app_metadata_get(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(app_ids, call.u32_list("appIds"));
  auto cached = cached_rows_and_missing_ids(*db, app_ids);
  if (!cached) return commands::fail_recorded(db::code(cached.error()), "metadata");
  Json out = Json::object();
  write_entries_field(out, cached->rows);
  out["needs_fetch"] = cached->missing;
  return out;
}

}  // namespace qm::metadata
