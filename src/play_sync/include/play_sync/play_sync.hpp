#pragma once
// Play sync: this machine's record at the maker's web service (its name,
// platform, the application's version, and the installed games with when
// each was last played), uploaded when it changed or once a day, deleted
// once after the user switched play sync off; and the list of the user's
// machines.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/handle.hpp"
#include "core/json.hpp"
#include "core/periodic.hpp"
#include "db/db.hpp"
#include "hestmoor_api/error.hpp"
#include "hestmoor_api/machines.hpp"
#include "key_store/key_store.hpp"
#include "settings/settings.hpp"

namespace qm::play_sync {

inline constexpr std::string_view LAST_SETTING = "play_sync_last";
inline constexpr std::string_view MODULE = "play_sync";
inline constexpr std::int64_t REUPLOAD_AFTER_SECS = 86400;
inline constexpr std::chrono::seconds FIRST_RUN_AFTER{30};
inline constexpr std::chrono::seconds RUN_EVERY{1800};

enum class SyncOutcome { Synced, Unchanged, Deleted, Disabled, SignedOut };
// "synced", "unchanged", "deleted", "disabled", "signed_out"
std::string_view outcome_text(SyncOutcome o);

struct PlaySyncError {
  enum class Kind { Database, Settings, Web, KeyStore };
  Kind kind = Kind::Database;
  db::DbError db;                       // Database
  settings::SettingsError settings;     // Settings
  hestmoor_api::HestmoorApiError web;   // Web
  std::string key_store;                // KeyStore: the store's text

  static PlaySyncError from_db(db::DbError e) { return {Kind::Database, std::move(e), {}, {}, {}}; }
  static PlaySyncError from_settings(settings::SettingsError e) { return {Kind::Settings, {}, std::move(e), {}, {}}; }
  static PlaySyncError from_web(hestmoor_api::HestmoorApiError e) { return {Kind::Web, {}, {}, std::move(e), {}}; }
  static PlaySyncError from_key_store(const key_store::KeyStoreError& e) {
    return {Kind::KeyStore, {}, {}, {}, key_store::message(e)};
  }
};

// "db_error", "key_store_error", or the web API's code.
std::string_view code(const PlaySyncError& e);

// The record of the last successful upload.
struct LastSync {
  std::string fingerprint;
  std::int64_t synced_at = 0;
};
// {"fingerprint":"…","synced_at":N}
std::string write_last(const LastSync& l);
// None for anything but an object with a text "fingerprint" and an integer "synced_at".
std::optional<LastSync> parse_last(std::string_view text);
// Writes `play_sync_last` with the current time.
std::expected<void, db::DbError> store_last(db::Db& db, std::string_view text);

// One synchronisation run.
std::expected<SyncOutcome, PlaySyncError> run(const AppHandle& app, db::Db& db);

// {"machines":[…],"this_client_id":"…"}
std::expected<Json, PlaySyncError> machines_list(db::Db& db);

// Managed state: the background task, first run FIRST_RUN_AFTER after start,
// then RUN_EVERY after the end of each run; failures are recorded under
// "play_sync".
class BackgroundTask {
 public:
  explicit BackgroundTask(const AppHandle& app, std::chrono::steady_clock::duration first = FIRST_RUN_AFTER,
                          std::chrono::steady_clock::duration every = RUN_EVERY);
  void start();
  void stop();
  unsigned runs() const;

 private:
  runtime::PeriodicTask task_;
};

}  // namespace qm::play_sync
