/*
 * Implements the commands that switch the remote server on and off, report its state, pair devices
 * and manage the paired ones. The commands share the running slot and the pending pairing, each
 * behind its own lock, and the settings and devices in the database. Where one command holds both
 * locks, running is taken before pending. Failures come back as short error strings.
 */
#include "remote/commands.hpp"

#include "core/clock.hpp"
#include "db/db.hpp"
#include "remote/net.hpp"
#include "remote/pairing.hpp"
#include "remote/store.hpp"
#include "settings/settings.hpp"

namespace qm::remote {

// The setting is stored before the server is touched. If the start then fails, the setting stays
// on, so remote_status can report enabled with running false.
commands::Outcome remote_set_enabled(commands::Call& call) {
  QM_TRY(remote, call.state<Remote>("remote"));
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(enabled, call.boolean("enabled"));
  if (!settings::put(*db, "remote_enabled", enabled ? "1" : "0", clock::unix_now_secs()))
    return std::unexpected(std::string("db_error"));
  if (enabled) {
    auto started = start_blocking(*remote);
    if (!started) return std::unexpected(std::move(started.error()));
    return Json(nullptr);
  }
  {
    auto slot = remote->running.lock();  // waits for a start in progress
    if (slot->has_value()) {
      // Moved out and the slot emptied first, then stopped, all under the lock, so a start has to
      // wait until the old server is down.
      Running r = std::move(**slot);
      slot->reset();
      stop_running(std::move(r));
    }
  }
  // A pairing offer and an old error belong to the server just stopped; both are cleared even if
  // none was running.
  if (auto p = remote->pending->lock()) (*p)->reset();
  set_error(*remote, std::nullopt);
  return Json(nullptr);
}

commands::Outcome remote_status(commands::Call& call) {
  QM_TRY(remote, call.state<Remote>("remote"));
  QM_TRY(db, call.state<db::Db>("db"));
  // A setting that cannot be read counts as off.
  const bool enabled = settings::read_bool(*db, "remote_enabled", false).value_or(false);
  Json out = Json::object();
  // Held to the end so that running and port describe the same moment.
  auto slot = remote->running.lock();
  out["enabled"] = enabled;
  out["running"] = slot->has_value();
  out["port"] = slot->has_value() ? Json((*slot)->port) : Json(nullptr);
  out["addresses"] = lan_addresses();
  out["connected"] = remote->connected->load();
  Json error = nullptr;
  if (auto e = remote->last_error.lock(); e && (*e)->has_value()) error = ***e;
  out["error"] = std::move(error);
  return out;
}

commands::Outcome remote_pair_start(commands::Call& call) {
  QM_TRY(remote, call.state<Remote>("remote"));
  // running below refers into the slot, so the lock must last until the link is built.
  auto slot = remote->running.lock();
  if (!slot->has_value()) return std::unexpected(std::string("remote_off"));
  const Running& running = **slot;
  std::string code;
  {
    auto pending = remote->pending->lock();
    if (!pending) return std::unexpected(std::string("remote_busy"));
    PendingPair offer = pairing::new_offer(remote->now());
    // Copied before the offer is moved away, as the link needs the code after the pending lock is
    // released.
    code = offer.code;
    **pending = std::move(offer);  // a pairing pending before is dropped with its failures
  }
  Json out = Json::object();
  out["url"] = pairing::pairing_link(running.host_id, running.name, lan_addresses(), running.port,
                                     running.fingerprint, code);
  out["expiresIn"] = PAIRING_LIFETIME.count();
  return out;
}

// Succeeds with no pairing pending too, so it can be repeated freely.
commands::Outcome remote_pair_cancel(commands::Call& call) {
  QM_TRY(remote, call.state<Remote>("remote"));
  if (auto pending = remote->pending->lock()) (*pending)->reset();
  return Json(nullptr);
}

commands::Outcome remote_devices_list(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(devices, db::list_remote_devices(*db));
  Json out = Json::array();
  for (const auto& d : devices) {
    Json item = Json::object();
    item["id"] = d.id;
    item["name"] = d.name;
    item["platform"] = d.platform;
    item["pairedAt"] = d.paired_at;
    // Null marks a device with no recorded visit.
    item["lastSeenAt"] = d.last_seen_at ? Json(*d.last_seen_at) : Json(nullptr);
    out.push_back(std::move(item));
  }
  return out;
}

commands::Outcome remote_device_remove(commands::Call& call) {
  QM_TRY(remote, call.state<Remote>("remote"));
  QM_TRY(id, call.text("id"));
  QM_TRY(db, call.state<db::Db>("db"));
  // If the delete fails, no event goes out. A failed send, by contrast, does not fail the command.
  if (!db::delete_remote_device(*db, id)) return std::unexpected(std::string("db_error"));
  (void)remote->device_events.send(id);  // the row is gone before any session hears of it
  return Json(nullptr);
}

}  // namespace qm::remote
