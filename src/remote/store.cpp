/*
 * Keeps paired remote devices in one database table, through a store bound to the app and through
 * free functions that are given a database. The store looks up the managed database at each call,
 * and saving a device goes through the same insert function that other callers can use directly.
 * Each operation takes the database lock itself, so a caller must not already hold it. Tokens
 * reach this code only as hashes, and listing leaves the hash out.
 */
#include "remote/store.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/clock.hpp"
#include "db/state.hpp"

namespace qm::remote::host {

namespace {

// The database is made managed before any server can start: its absence is a defect.
db::Db& database(AppHandle& app) {
  auto db = db::try_state(app);
  if (!db) {
    std::fputs("fatal: the remote device store found no managed database\n", stderr);
    std::abort();
  }
  return *db;
}

}  // namespace

std::expected<void, std::string> AppPairStore::save_device(const RemoteDevice& device, std::string_view token_hash) {
  auto stored = db::insert_remote_device(database(app_), device, token_hash);
  if (!stored) return std::unexpected(stored.error().text());
  return {};
}

// A failed lock, statement or column read gives the same empty result as an unknown hash, so the
// caller cannot tell them apart.
std::optional<std::string> AppPairStore::find_device_by_token_hash(std::string_view token_hash) {
  auto& db = database(app_);
  auto c = db.lock();
  if (!c) return std::nullopt;
  auto st = (*c)->prepare_cached("SELECT id FROM remote_devices WHERE token_hash = ?");
  if (!st || !st->bind_all(token_hash)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto id = st->col_text(0);
  if (!id) return std::nullopt;
  return std::move(*id);
}

// The time is in whole seconds. A failed lock or update is dropped, so the caller learns nothing
// of it.
void AppPairStore::touch_device(std::string_view device_id) {
  const std::int64_t now = clock::unix_now_secs();
  auto& db = database(app_);
  auto c = db.lock();
  if (!c) return;
  (void)(*c)->execute("UPDATE remote_devices SET last_seen_at = ? WHERE id = ?", now, device_id);
}

}  // namespace qm::remote::host

namespace qm::db {

std::expected<void, DbError> insert_remote_device(Db& db, const remote::RemoteDevice& device,
                                                  std::string_view token_hash) {
  auto c = db.lock();
  if (!c) return std::unexpected(c.error());
  return (*c)->execute(
      "INSERT INTO remote_devices (id, name, platform, token_hash, paired_at, last_seen_at) VALUES (?, ?, ?, ?, ?, ?)",
      device.id, device.name, device.platform, token_hash, device.paired_at, device.last_seen_at);
}

std::expected<std::vector<remote::RemoteDevice>, std::string> list_remote_devices(Db& db) {
  const std::string failed = "db_error";
  auto c = db.lock();
  if (!c) return std::unexpected(failed);
  auto st = (*c)->prepare("SELECT id, name, platform, paired_at, last_seen_at FROM remote_devices ORDER BY paired_at");
  if (!st) return std::unexpected(failed);
  std::vector<remote::RemoteDevice> out;
  for (;;) {
    // A step gives an error, false at the end, or true for a row. One failed step or column gives
    // up the whole list, so a partial one is never returned.
    auto row = st->step();
    if (!row) return std::unexpected(failed);
    if (!*row) break;
    auto id = st->col_text(0);
    auto name = st->col_text(1);
    auto platform = st->col_text(2);
    auto paired_at = st->col_i64(3);
    // Two layers: the outer is missing when the read fails, the inner when the column is null.
    auto last_seen = st->col_opt_i64(4);
    if (!id || !name || !platform || !paired_at || !last_seen) return std::unexpected(failed);
    out.push_back({std::move(*id), std::move(*name), std::move(*platform), *paired_at, *last_seen});
  }
  return out;
}

std::expected<void, DbError> delete_remote_device(Db& db, std::string_view id) {
  auto c = db.lock();
  if (!c) return std::unexpected(c.error());
  return (*c)->execute("DELETE FROM remote_devices WHERE id = ?", id);
}

}  // namespace qm::db
