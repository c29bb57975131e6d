#pragma once
// The error log: one compact JSON line per recorded failure in
// "<app data>/logs/error.log", rotated at 1 MiB into "error.log.1" (newest)
// to "error.log.5" (oldest), and at most one report per error code every
// 300 s handed to the uploader that setup gives (it sends the report to the
// maker's web API), started only for records made on a task-runtime thread.
// The log itself knows nothing of settings, keys or HTTP.
//
// The log is off until `init`; records made before it are dropped.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "error_log/codes.hpp"

namespace qm::error_log {

inline constexpr std::string_view LOG_FILE_NAME = "error.log";
inline constexpr std::uintmax_t ROTATE_AT_BYTES = 1'048'576;  // 1 MiB
inline constexpr int ROTATED_FILES = 5;
inline constexpr std::chrono::seconds UPLOAD_INTERVAL{300};
inline constexpr std::string_view UPLOAD_PATH = "/quillmarsh/error";
// After a rotation failed, the log is appended to without rotating again
// until its size changes behind our back or this much time has passed, so a
// rename that keeps failing does not shift out an old file at every record.
inline constexpr std::chrono::seconds ROTATION_RETRY_AFTER{600};

// One report of a recorded failure, as the uploader receives it.
struct Report {
  std::string client_id;
  std::string code;
  std::string module;
  std::string reported_at;  // "YYYY-MM-DDTHH:MM:SSZ"
};

// Sends one report; runs on the blocking pool, its outcome is ignored. It
// must stay callable for as long as records can be made.
using Uploader = std::function<void(Report)>;

// Turns the log on (once per process; later calls change nothing). `log_dir`
// is the "logs" folder, already created; without an uploader nothing is sent.
void init(std::filesystem::path log_dir, std::string client_id, Uploader upload = {});

// Records one failure. Never fails and never throws; blocks for the lock and
// the file write. Safe from any thread.
void record(std::string_view code, std::string_view module) noexcept;

// "YYYY-MM-DDTHH:MM:SSZ" of whole Unix seconds (proleptic Gregorian, UTC;
// negative values count as 0).
std::string format_utc(std::int64_t unix_secs);

}  // namespace qm::error_log
