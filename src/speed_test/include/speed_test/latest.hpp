#pragma once
// The newest stored connection-speed figure, and the speed test's error.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/db.hpp"

namespace qm::speed_test {

struct SpeedTestError {
  enum class Kind { Db, Network, ServiceStatus, Timeout, NoSamples };
  Kind kind = Kind::Db;
  db::DbError db;       // Db
  int status = 0;       // ServiceStatus: the HTTP status
  std::string message;  // Network: the transport's text

  static SpeedTestError from_db(db::DbError e) { return {Kind::Db, std::move(e), 0, {}}; }
};

// "db_error", "network_error", "cloudflare_error", "timeout" or "no_samples".
std::string_view code(const SpeedTestError& e);

struct LatestResult {
  double mbps = 0;               // an integer stored in the column is converted
  std::int64_t measured_at = 0;  // Unix seconds

  bool operator==(const LatestResult&) const = default;
};

// The row with the greatest measured_at; none when nothing was stored yet.
std::expected<std::optional<LatestResult>, SpeedTestError> latest_result(db::Db& db);

}  // namespace qm::speed_test
