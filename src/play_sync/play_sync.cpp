/*
 * Keeps this machine's record at the web service in step with the local state. A run needs a
 * stored key, then reads the client identity, the note of the last upload and the on/off setting.
 * With sync off it deletes a noted record; with sync on it uploads when the fingerprint differs
 * from the note or the note is a day old. The note is what successive runs share, and it changes
 * only after the web call has succeeded. BackgroundTask repeats run on a timer, while
 * machines_list only reads.
 */
#include "play_sync/play_sync.hpp"

#include <algorithm>
#include <future>
#include <vector>

#include "core/clock.hpp"
#include "core/identity.hpp"
#include "core/runtime.hpp"
#include "db/state.hpp"
#include "error_log/error_log.hpp"
#include "hestmoor_api/reply.hpp"
#include "platform/os.hpp"
#include "platform/secret_service.hpp"
#include "play_sync/fingerprint.hpp"
#include "steam_local/steam_local.hpp"

namespace qm::play_sync {

namespace {

// The installed games, scanned on the blocking pool; empty when the scan fails.
std::vector<steam_local::InstalledGame> scan_on_blocking_pool() {
  // Shared with the task so that the promise lives until set_value has returned there, even if get
  // wakes this thread sooner.
  auto promise = std::make_shared<std::promise<std::vector<steam_local::InstalledGame>>>();
  auto future = promise->get_future();
  runtime::global().spawn_blocking([promise] {
    try {
      promise->set_value(steam_local::scan_installed_games());
    } catch (...) {
      // Without a value here, get would throw for a broken promise instead of returning an empty
      // list.
      promise->set_value({});
    }
  });
  return future.get();
}

}  // namespace

std::string_view outcome_text(SyncOutcome o) {
  switch (o) {
    case SyncOutcome::Synced:
      return "synced";
    case SyncOutcome::Unchanged:
      return "unchanged";
    case SyncOutcome::Deleted:
      return "deleted";
    case SyncOutcome::Disabled:
      return "disabled";
    case SyncOutcome::SignedOut:
      break;
  }
  return "signed_out";
}

// A settings failure is reported as a database one, while a web failure keeps the code of its own
// error.
std::string_view code(const PlaySyncError& e) {
  switch (e.kind) {
    case PlaySyncError::Kind::Database:
    case PlaySyncError::Kind::Settings:
      return "db_error";
    case PlaySyncError::Kind::Web:
      return hestmoor_api::code(e.web);
    case PlaySyncError::Kind::KeyStore:
      break;
  }
  return "key_store_error";
}

std::string write_last(const LastSync& l) {
  Json j = Json::object();
  j["fingerprint"] = l.fingerprint;
  j["synced_at"] = l.synced_at;
  return dump_json(j);
}

// When run gets none from a damaged note, it has nothing to compare with and uploads again; the
// text still counts as a record to delete when sync is off.
std::optional<LastSync> parse_last(std::string_view text) {
  auto j = hestmoor_api::reply::parse(text);
  if (!j || !j->is_object()) return std::nullopt;
  auto fp = hestmoor_api::reply::text(*j, "fingerprint");
  auto at = hestmoor_api::reply::i64(*j, "synced_at");
  if (!fp || !at) return std::nullopt;
  return LastSync{std::move(*fp), *at};
}

std::expected<void, db::DbError> store_last(db::Db& db, std::string_view text) {
  return settings::put(db, LAST_SETTING, text, clock::unix_now_secs());
}

std::expected<SyncOutcome, PlaySyncError> run(const AppHandle&, db::Db& db) {
  auto key = key_store::steam_api_key();
  if (!key) return std::unexpected(PlaySyncError::from_key_store(key.error()));
  // Comes before the setting is looked at, so without a key nothing is uploaded or deleted, even
  // with sync switched off.
  if (!*key) return SyncOutcome::SignedOut;
  platform::wipe(**key);  // each request reads the key again

  auto identity = db::ensure_client_identity(db);
  if (!identity) return std::unexpected(PlaySyncError::from_db(identity.error()));

  auto last_text = settings::read(db, LAST_SETTING);
  if (!last_text) return std::unexpected(PlaySyncError::from_settings(last_text.error()));
  // Empty text counts like a missing row, because that is what the delete branch below stores.
  const bool on_record = *last_text && !(*last_text)->empty();

  auto enabled = settings::read_bool(db, "play_sync_enabled", true);
  if (!enabled) return std::unexpected(PlaySyncError::from_settings(enabled.error()));

  if (!*enabled) {
    if (!on_record) return SyncOutcome::Disabled;
    // The note is emptied only after the deletion succeeded. If the web call fails, the note stays
    // and the next run tries again; the other order would leave the remote record behind. Later
    // runs find no note and answer Disabled without a request.
    if (auto r = hestmoor_api::delete_machine(identity->client_id); !r)
      return std::unexpected(PlaySyncError::from_web(r.error()));
    if (auto r = store_last(db, ""); !r) return std::unexpected(PlaySyncError::from_db(r.error()));
    return SyncOutcome::Deleted;
  }

  std::vector<hestmoor_api::MachineGame> games;
  // Games without a last-played time are left out of both the fingerprint and the upload.
  for (const auto& g : scan_on_blocking_pool())
    if (g.last_played) games.push_back({g.app_id, *g.last_played});
  // The fingerprint depends on the order, so a scan that lists the same games differently must not
  // look like a change.
  std::stable_sort(games.begin(), games.end(), [](const auto& a, const auto& b) { return a.app_id < b.app_id; });

  auto name = settings::machine_name(db);
  if (!name) return std::unexpected(PlaySyncError::from_settings(name.error()));
  const std::string machine_name = *name ? std::move(**name) : settings::default_machine_name();
  const std::string_view platform = platform::os_name();
  const std::string_view version = APP_VERSION;

  const std::string fp = fingerprint(machine_name, platform, version, games);
  const std::int64_t now = clock::unix_now_secs();
  if (on_record) {
    // With equal fingerprints and a note from second 1000000, a run at 1086399 is unchanged, while
    // one at 1086400 uploads again. A different fingerprint uploads at once.
    if (auto last = parse_last(**last_text); last && last->fingerprint == fp && now - last->synced_at < REUPLOAD_AFTER_SECS)
      return SyncOutcome::Unchanged;
  }

  // The games are moved out here, so the fingerprint has to be computed before this line.
  hestmoor_api::MachineUpload upload{machine_name, std::string(platform), std::string(version), std::move(games)};
  if (auto r = hestmoor_api::put_machine(upload, identity->client_id); !r)
    return std::unexpected(PlaySyncError::from_web(r.error()));
  // A failed upload returns above and leaves the old note, so the next run tries again.
  if (auto r = store_last(db, write_last({fp, now})); !r) return std::unexpected(PlaySyncError::from_db(r.error()));
  return SyncOutcome::Synced;
}

std::expected<Json, PlaySyncError> machines_list(db::Db& db) {
  auto identity = db::ensure_client_identity(db);
  if (!identity) return std::unexpected(PlaySyncError::from_db(identity.error()));
  auto key = key_store::steam_api_key();
  if (!key) return std::unexpected(PlaySyncError::from_key_store(key.error()));
  // A missing key is an error here, whereas run answers it with the SignedOut outcome.
  if (!*key) return std::unexpected(PlaySyncError::from_web(hestmoor_api::HestmoorApiError::no_api_key()));
  platform::wipe(**key);
  auto list = hestmoor_api::list_machines();
  if (!list) return std::unexpected(PlaySyncError::from_web(list.error()));
  Json machines = Json::array();
  for (const auto& m : list->machines) machines.push_back(hestmoor_api::write_machine(m));
  Json out = Json::object();
  out["machines"] = std::move(machines);
  out["this_client_id"] = identity->client_id;
  return out;
}

// The task keeps a reference to app, which must therefore outlive it. A turn without a managed
// database ends quietly, and the next turn looks for it again. Outcomes other than errors are
// dropped.
BackgroundTask::BackgroundTask(const AppHandle& app, std::chrono::steady_clock::duration first,
                               std::chrono::steady_clock::duration every)
    : task_(runtime::global(), first, every, [&app](std::stop_token) {
        auto db = db::try_state(app);
        if (!db) return;
        auto outcome = run(app, *db);
        if (!outcome) error_log::record(code(outcome.error()), MODULE);
      }) {}

void BackgroundTask::start() { task_.start(); }
void BackgroundTask::stop() { task_.stop(); }
unsigned BackgroundTask::runs() const { return task_.runs(); }

}  // namespace qm::play_sync
