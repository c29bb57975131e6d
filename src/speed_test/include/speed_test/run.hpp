#pragma once
// The connection speed test: a warm-up request, then up to five timed
// downloads of 10,000,000 bytes from the public speed-test service within a
// 30 s budget, reported as the trimmed mean in megabits per second and
// stored in `speed_test_result`.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/db.hpp"
#include "speed_test/latest.hpp"

namespace qm::speed_test {

inline constexpr std::string_view PATH = "/__down";
inline constexpr std::uint64_t WARMUP_BYTES = 1'000'000;
inline constexpr std::uint64_t SAMPLE_BYTES = 10'000'000;
inline constexpr int MAX_SAMPLES = 5;
inline constexpr std::size_t PREVIEW_CHARS = 400;
inline constexpr std::string_view MODULE = "speed_test";

struct SpeedTestResult {
  double mbps = 0;
  std::int64_t measured_at = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t elapsed_ms = 0;
  std::vector<double> samples;
};
// {"mbps","measured_at","bytes_received","elapsed_ms","samples"}
Json to_json(const SpeedTestResult& r);

// The figure reported for the samples: the mean of one or two, the mean
// without the lowest and the highest of three or more; 0 for none.
double reported_mbps(const std::vector<double>& samples);
// bytes * 8 / seconds / 1e6; 0 when the duration is not positive.
double rate_mbps(std::uint64_t bytes, std::chrono::nanoseconds d);
// The first PREVIEW_CHARS characters of `body` (invalid UTF-8 replaced),
// with control and escape characters left out.
std::string body_preview(std::string_view body);

struct RunOptions {
  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds warmup_limit{5000};
  std::chrono::milliseconds sample_limit{8000};
  Clock::duration budget = std::chrono::seconds(30);
  Clock::duration pause = std::chrono::milliseconds(200);
  // Time source of the budget and the sample durations, and the pause.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<void(Clock::duration)> sleep;
};

// Measures and stores one figure. The base URL comes from the endpoints record.
std::expected<SpeedTestResult, SpeedTestError> run(db::Db& db, const RunOptions& options = {});

}  // namespace qm::speed_test
