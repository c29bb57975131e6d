/*
 * Reads the newest stored speed figure and gives speed test errors their text codes. A database
 * failure at any step, from locking to reading a column, is returned as a Db error.
 */
#include "speed_test/latest.hpp"

namespace qm::speed_test {

std::string_view code(const SpeedTestError& e) {
  switch (e.kind) {
    case SpeedTestError::Kind::Db: return "db_error";
    case SpeedTestError::Kind::Network: return "network_error";
    case SpeedTestError::Kind::ServiceStatus: return "cloudflare_error";
    case SpeedTestError::Kind::Timeout: return "timeout";
    case SpeedTestError::Kind::NoSamples: return "no_samples";
  }
  return "db_error";
}

std::expected<std::optional<LatestResult>, SpeedTestError> latest_result(db::Db& db) {
  auto fail = [](db::DbError e) { return std::unexpected(SpeedTestError::from_db(std::move(e))); };
  auto conn = db.lock();
  if (!conn) return fail(conn.error());
  // If rows share the greatest measured_at, which of them is returned is not defined.
  auto st = (*conn)->prepare("SELECT mbps, measured_at FROM speed_test_result ORDER BY measured_at DESC LIMIT 1");
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  // A step without a row means an empty table, which is reported as success without a value.
  if (!*row) return std::optional<LatestResult>{};
  auto mbps = st->col_f64(0);
  if (!mbps) return fail(mbps.error());
  auto at = st->col_i64(1);
  if (!at) return fail(at.error());
  return std::optional<LatestResult>(LatestResult{*mbps, *at});
}

}  // namespace qm::speed_test
