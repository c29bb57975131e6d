#pragma once
// The paired devices: the table `remote_devices` and the `PairStore` the
// server records and recognises devices through. A device's token is never
// stored, only its SHA-256 (`token_hash`), which nothing reads back but the
// lookup by hash.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/handle.hpp"
#include "db/db.hpp"

namespace qm::remote {

struct RemoteDevice {
  std::string id;        // a UUID v4, lower-case
  std::string name;      // at most 64 characters (the caller trims and cuts)
  std::string platform;  // "ios", "android", "desktop" or "roku"
  std::int64_t paired_at = 0;
  std::optional<std::int64_t> last_seen_at;
  bool operator==(const RemoteDevice&) const = default;
};

// What the server asks of the device store; callable from any thread.
class PairStore {
 public:
  virtual ~PairStore() = default;
  // Stores a newly paired device; the database error's text on failure (no row is left).
  virtual std::expected<void, std::string> save_device(const RemoteDevice& device, std::string_view token_hash) = 0;
  // The id of the device with this token hash; none also when the lookup fails.
  virtual std::optional<std::string> find_device_by_token_hash(std::string_view token_hash) = 0;
  // Sets the device's last-seen time to now; failures are dropped.
  virtual void touch_device(std::string_view device_id) = 0;
};

namespace host {

// The store on the application's database (reached through the handle).
class AppPairStore final : public PairStore {
 public:
  explicit AppPairStore(AppHandle& app) : app_(app) {}
  std::expected<void, std::string> save_device(const RemoteDevice& device, std::string_view token_hash) override;
  std::optional<std::string> find_device_by_token_hash(std::string_view token_hash) override;
  void touch_device(std::string_view device_id) override;

 private:
  AppHandle& app_;
};

}  // namespace host

}  // namespace qm::remote

namespace qm::db {

// Inserts the device with its token hash (an id or hash already stored fails).
std::expected<void, DbError> insert_remote_device(Db& db, const remote::RemoteDevice& device,
                                                  std::string_view token_hash);
// Every paired device in ascending `paired_at` order; "db_error" when any row cannot be read.
std::expected<std::vector<remote::RemoteDevice>, std::string> list_remote_devices(Db& db);
// Deletes the device with this id (an unknown id is no error).
std::expected<void, DbError> delete_remote_device(Db& db, std::string_view id);

}  // namespace qm::db
