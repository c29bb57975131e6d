/*
 * Command handlers that join the application's calls to the Steam client functions. Those that
 * touch updates or downloads first take the database from the call and check that direct updates
 * are on, then run the operation and turn its result into JSON or an error code.
 */
#include "steam_cdp/commands.hpp"

#include "db/state.hpp"
#include "steam_cdp/client.hpp"
#include "steam_cdp/downloads.hpp"
#include "steam_cdp/error_log_mapping.hpp"
#include "steam_cdp/updates.hpp"
#include "steam_local/steam_local.hpp"

namespace qm::steam_cdp {

namespace {

// Only the error's code string reaches the caller.
commands::Outcome reject(const SteamCdpError& e) { return std::unexpected(std::string(error_code(e))); }

commands::Outcome null_or_reject(const Status<SteamCdpError>& r) {
  if (!r) return reject(r.error());
  return Json(nullptr);
}

}  // namespace

commands::Outcome steam_update_start(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(app_ids, call.u32_list("appIds"));
  // Checked after the arguments are read, so a malformed appIds is reported before a disabled
  // setting, and nothing is sent to Steam while the setting is off.
  if (auto gate = require_direct_updates(*db); !gate) return reject(gate.error());
  return null_or_reject(resume_updates(app_ids));
}

commands::Outcome steam_update_pause(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(app_id, call.u32("appId"));
  if (auto gate = require_direct_updates(*db); !gate) return reject(gate.error());
  return null_or_reject(pause_update(app_id));
}

commands::Outcome steam_downloads_get(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  if (auto gate = require_direct_updates(*db); !gate) return reject(gate.error());
  auto downloads = download_queue();
  if (!downloads) return reject(downloads.error());
  return to_json(*downloads);
}

// Not gated, because it has to be able to report that the setting is off.
commands::Outcome steam_direct_status(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  return to_json(direct_status(*db));
}

commands::Outcome steam_restart(commands::Call&) { return null_or_reject(restart_steam()); }

commands::Outcome steam_running_app_get(commands::Call&) {
  auto id = steam_local::running_app_id();
  // No running app is a successful null, not an error.
  return id ? Json(*id) : Json(nullptr);
}

}  // namespace qm::steam_cdp
