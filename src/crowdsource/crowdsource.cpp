/*
 * Reports the sizes of installed games to the service and remembers what was sent. submit without
 * a list checks consent, scans, and passes the games to the overload that does the work. There
 * each game is filtered, compared with its stored size, uploaded and then recorded. A database
 * error ends the run, while a failed key read or upload is only counted.
 */
#include "crowdsource/crowdsource.hpp"

#include <optional>

#include "core/clock.hpp"
#include "hestmoor_api/installation.hpp"
#include "key_store/key_store.hpp"
#include "platform/os.hpp"
#include "platform/secret_service.hpp"

namespace qm::crowdsource {

namespace {

// The size reported earlier for `app_id`, if any.
std::expected<std::optional<std::int64_t>, db::DbError> submitted_size(db::Db& db, std::uint32_t app_id) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  auto st = (*conn)->prepare("SELECT app_id, size_bytes, submitted_at FROM installation_submission WHERE app_id = ?");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, app_id); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::int64_t>{};
  auto size = st->col_i64(1);
  if (!size) return std::unexpected(size.error());
  return std::optional<std::int64_t>(*size);
}

// Keeps one row per game, so a changed size replaces the earlier one. The cast to a signed value
// loses nothing, as submit only passes sizes that qualifies has bounded.
std::expected<void, db::DbError> record_submission(db::Db& db, std::uint32_t app_id, std::uint64_t size) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  return (*conn)->execute(
      "INSERT INTO installation_submission (app_id, size_bytes, submitted_at) VALUES (?, ?, ?) "
      "ON CONFLICT(app_id) DO UPDATE SET size_bytes = excluded.size_bytes, submitted_at = excluded.submitted_at",
      app_id, static_cast<std::int64_t>(size), clock::unix_now_secs());
}

}  // namespace

std::string_view code(const CrowdsourceError&) { return "db_error"; }

Json to_json(const SubmitSummary& s) {
  Json j = Json::object();
  j["submitted"] = s.submitted;
  j["skipped"] = s.skipped;
  j["failed"] = s.failed;
  j["opted_out"] = s.opted_out;
  return j;
}

// Both bounds are inclusive: exactly 1 MiB still qualifies. An unknown size is ruled out before it
// is dereferenced.
bool qualifies(const steam_local::InstalledGame& g) {
  return g.size_bytes && *g.size_bytes >= MIN_SIZE_BYTES && *g.size_bytes <= MAX_SIZE_BYTES && g.fully_installed;
}

std::expected<SubmitSummary, CrowdsourceError> submit(db::Db& db) {
  auto identity = db::ensure_client_identity(db);
  if (!identity) return std::unexpected(CrowdsourceError{identity.error()});
  // Tested before the scan, so an opted-out installation is not scanned at all.
  if (identity->crowdsource_opt_out) return SubmitSummary{0, 0, 0, true};
  return submit(db, steam_local::scan_installed_games());
}

std::expected<SubmitSummary, CrowdsourceError> submit(db::Db& db, const std::vector<steam_local::InstalledGame>& games) {
  // Checked here too because this overload can be called directly, and the upload needs the client
  // id.
  auto identity = db::ensure_client_identity(db);
  if (!identity) return std::unexpected(CrowdsourceError{identity.error()});
  if (identity->crowdsource_opt_out) return SubmitSummary{0, 0, 0, true};

  SubmitSummary s;
  for (const auto& g : games) {
    if (!qualifies(g)) {
      ++s.skipped;
      continue;
    }
    auto before = submitted_size(db, g.app_id);
    if (!before) return std::unexpected(CrowdsourceError{before.error()});
    // Only an equal size is skipped; a game that grew or shrank since its last report is sent
    // again.
    if (*before && static_cast<std::uint64_t>(**before) == *g.size_bytes) {
      ++s.skipped;
      continue;
    }
    // Looked up only once a game needs a report, so a run with nothing new succeeds without a key.
    auto key = key_store::steam_api_key();
    if (!key) {
      ++s.failed;
      continue;
    }
    // The remaining games enter no counter: if two of five were skipped before this point, the
    // summary shows skipped 2 and zeros.
    if (!*key) break;  // no key: the counts so far
    // Only the presence of a key matters here; its value is not passed to the upload.
    platform::wipe(**key);
    if (!hestmoor_api::submit_installation(g.app_id, *g.size_bytes, platform::os_name(), identity->client_id)) {
      ++s.failed;
      continue;
    }
    // Recorded only after the upload succeeded, so a failed game is tried again on the next run.
    if (auto r = record_submission(db, g.app_id, *g.size_bytes); !r) return std::unexpected(CrowdsourceError{r.error()});
    ++s.submitted;
  }
  return s;
}

}  // namespace qm::crowdsource
