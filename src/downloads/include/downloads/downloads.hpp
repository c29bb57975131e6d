#pragma once
// How long a game would take to download: the median install size that the
// maker's service collects, at 85 % of the latest measured speed.
//
// At most LOOKUP_PERMITS size lookups are in flight in the whole process.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "db/db.hpp"

namespace qm::downloads {

inline constexpr int LOOKUP_PERMITS = 6;
inline constexpr std::uint32_t MIN_SAMPLES = 3;
inline constexpr std::string_view MODULE = "downloads";

struct DownloadsError {
  db::DbError db;
};
// Always "db_error".
std::string_view code(const DownloadsError& e);

struct DownloadEstimate {
  enum class Status { Ready, NeedsSpeedTest, SizeUnknown, SizeUnavailable };
  Status status = Status::SizeUnknown;
  std::uint32_t app_id = 0;
  std::uint64_t size_bytes = 0;       // Ready, NeedsSpeedTest
  std::uint32_t sample_count = 0;     // Ready, NeedsSpeedTest
  std::optional<double> mbps;         // Ready (always set), SizeUnknown, SizeUnavailable
  std::uint64_t estimate_seconds = 0;  // Ready
  std::string reason;                 // SizeUnavailable: the failed lookup's code
};

// {"status", then the members of the kind}; a non-finite mbps is null.
Json to_json(const DownloadEstimate& e);

// round(size / (mbps * 1e6 * 0.125 * 0.85)), halves away from zero,
// saturated to the unsigned 64-bit range; 0 when the rate is not positive.
std::uint64_t estimate_seconds(std::uint64_t size_bytes, double mbps);

// Fails only when the speed-test table cannot be read; a failed size lookup
// is the SizeUnavailable kind.
std::expected<DownloadEstimate, DownloadsError> estimate(db::Db& db, std::uint32_t app_id);

}  // namespace qm::downloads
