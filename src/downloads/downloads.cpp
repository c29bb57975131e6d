/*
 * Estimates download time from the latest speed-test result in the database and an install size
 * fetched by app id. estimate() reads the speed first, then looks up the size under a process-wide
 * permit, and picks a status from what is known. Only a Ready result gets its seconds from
 * estimate_seconds(); to_json() writes the members that fit the status.
 */
#include "downloads/downloads.hpp"

#include <cmath>
#include <limits>
#include <semaphore>

#include "hestmoor_api/installation.hpp"
#include "speed_test/latest.hpp"

namespace qm::downloads {

namespace {

std::counting_semaphore<LOOKUP_PERMITS>& lookup_permits() {
  static std::counting_semaphore<LOOKUP_PERMITS> permits(LOOKUP_PERMITS);
  return permits;
}

// Blocks the calling thread until a permit is free; the destructor hands it back, also when the
// lookup throws.
struct Permit {
  Permit() { lookup_permits().acquire(); }
  ~Permit() { lookup_permits().release(); }
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
};

Json number_or_null(std::optional<double> v) {
  // JSON has no number for infinity or NaN.
  if (!v || !std::isfinite(*v)) return Json(nullptr);
  return Json(*v);
}

}  // namespace

std::string_view code(const DownloadsError&) { return "db_error"; }

std::uint64_t estimate_seconds(std::uint64_t size_bytes, double mbps) {
  // At 100 mbps the rate is 10,625,000 bytes a second, so 50,000,000,000 bytes take 4705.88,
  // rounded to 4706 seconds.
  const double rate = mbps * 1'000'000.0 * 0.125 * 0.85;
  // Written as !(x > 0) so that NaN is caught too; a tiny positive mbps can still underflow to a
  // zero rate.
  if (!(mbps > 0) || !(rate > 0)) return 0;
  const double secs = std::round(static_cast<double>(size_bytes) / rate);
  if (std::isnan(secs) || secs <= 0) return 0;
  // The bound is 2^64; converting a double that large to a 64-bit integer is undefined.
  if (secs >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(secs);
}

Json to_json(const DownloadEstimate& e) {
  Json j = Json::object();
  switch (e.status) {
    case DownloadEstimate::Status::Ready:
      j["status"] = "ready";
      j["app_id"] = e.app_id;
      j["size_bytes"] = e.size_bytes;
      j["sample_count"] = e.sample_count;
      j["mbps"] = number_or_null(e.mbps);
      j["estimate_seconds"] = e.estimate_seconds;
      break;
    case DownloadEstimate::Status::NeedsSpeedTest:
      j["status"] = "needs_speed_test";
      j["app_id"] = e.app_id;
      j["size_bytes"] = e.size_bytes;
      j["sample_count"] = e.sample_count;
      break;
    case DownloadEstimate::Status::SizeUnknown:
      j["status"] = "size_unknown";
      j["app_id"] = e.app_id;
      j["mbps"] = number_or_null(e.mbps);
      break;
    case DownloadEstimate::Status::SizeUnavailable:
      j["status"] = "size_unavailable";
      j["app_id"] = e.app_id;
      j["mbps"] = number_or_null(e.mbps);
      j["reason"] = e.reason;
      break;
  }
  return j;
}

std::expected<DownloadEstimate, DownloadsError> estimate(db::Db& db, std::uint32_t app_id) {
  auto latest = speed_test::latest_result(db);
  if (!latest) return std::unexpected(DownloadsError{latest.error().db});
  std::optional<double> mbps;
  if (*latest) mbps = (*latest)->mbps;

  std::expected<hestmoor_api::InstallationSize, hestmoor_api::HestmoorApiError> size;
  {
    Permit permit;
    size = hestmoor_api::get_installation_size(app_id);
  }

  DownloadEstimate e;
  e.app_id = app_id;
  e.mbps = mbps;
  if (!size) {
    if (size.error().is_status(404)) {
      e.status = DownloadEstimate::Status::SizeUnknown;
    } else {
      e.status = DownloadEstimate::Status::SizeUnavailable;
      e.reason = std::string(hestmoor_api::code(size.error()));
    }
    return e;
  }
  // Two samples still count as unknown, three are enough; size_bytes stays 0 here.
  if (size->sample_count < MIN_SAMPLES) {
    e.status = DownloadEstimate::Status::SizeUnknown;
    return e;
  }
  e.size_bytes = size->size_bytes_median;
  e.sample_count = size->sample_count;
  // Checked after the lookup, so the size is reported even when no speed has been measured.
  if (!mbps) {
    e.status = DownloadEstimate::Status::NeedsSpeedTest;
    return e;
  }
  e.status = DownloadEstimate::Status::Ready;
  e.estimate_seconds = estimate_seconds(e.size_bytes, *mbps);
  return e;
}

}  // namespace qm::downloads
