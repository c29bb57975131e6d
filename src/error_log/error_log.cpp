#include "error_log/error_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/core.h>

#include "core/clock.hpp"
#include "core/guarded.hpp"
#include "core/identity.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "error_log/testing.hpp"
#include "platform/os.hpp"

namespace qm::error_log {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Config {
  std::shared_ptr<const Uploader> upload;
  fs::path log_dir;
  std::string client_id;
  std::map<std::string, Clock::time_point, std::less<>> last_upload;
};

// Set after a rotation failed: rotation waits while the file still has the
// size we left it with and the retry time has not come.
struct RotationBackoff {
  std::uintmax_t size = 0;
  Clock::time_point since;
};

struct State {
  std::optional<Config> config;
  std::optional<RotationBackoff> backoff;
};

std::atomic<bool> g_on{false};
std::unique_ptr<Guarded<State>> g_state = std::make_unique<Guarded<State>>();

std::atomic<Clock::rep> g_clock_offset{0};
Clock::time_point mono_now() { return Clock::now() + Clock::duration(g_clock_offset.load(std::memory_order_relaxed)); }

std::mutex g_rename_mutex;
testing::RenameFn g_rename;  // guarded by g_rename_mutex; tests only

std::error_code rename_file(const fs::path& from, const fs::path& to) {
  {
    std::lock_guard l(g_rename_mutex);
    if (g_rename) return g_rename(from, to);
  }
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

// Uploads in flight, so tests can wait for them to finish.
std::mutex g_uploads_mutex;
std::condition_variable g_uploads_cv;
int g_uploads = 0;

// True when the file's metadata can be read.
bool has_metadata(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Shifts "error.log.N" up by one (dropping .5) and moves the current file to
// ".1". Stops at the first failure; what was done stays done.
bool rotate(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return false;  // log path has no parent
  const std::string name = path.filename().string();
  if (name.empty()) return false;  // log path has no filename
  const auto rotated = [&](int n) { return parent / fmt::format("{}.{}", name, n); };

  const fs::path oldest = rotated(ROTATED_FILES);
  if (has_metadata(oldest) && ::unlink(oldest.c_str()) != 0) return false;
  for (int n = ROTATED_FILES - 1; n >= 1; --n) {
    const fs::path from = rotated(n);
    if (!has_metadata(from)) continue;  // missing: skipped
    if (rename_file(from, rotated(n + 1))) return false;
  }
  return !rename_file(path, rotated(1));
}

std::string log_line(const std::string& client_id, std::string_view code, std::string_view module,
                     std::int64_t timestamp) {
  // Members in byte-wise sorted key order.
  Json j = Json::object();
  j["app_version"] = APP_VERSION;
  j["client_id"] = client_id;
  j["error_code"] = code;
  j["module"] = module;
  j["os"] = platform::os_name();
  j["timestamp"] = static_cast<std::uint64_t>(timestamp < 0 ? 0 : timestamp);
  std::string line = dump_json(j);
  line += '\n';
  return line;
}

// Appends `line`, creating the file when missing; errors are dropped. Only
// a regular file is written: the open never waits (a FIFO without a reader
// fails at once) and never follows a link, and whatever else stands in the
// file's place (a FIFO, a device) gets nothing.
void append(const fs::path& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

struct Upload {
  std::shared_ptr<const Uploader> send;
  Report report;
};

void record_locked(std::string_view code, std::string_view module) {
  std::optional<Upload> upload;
  {
    auto guard = g_state->lock();
    if (!guard) return;  // poisoned: the log stays quiet for the rest of the run
    State& s = **guard;
    if (!s.config) return;
    Config& cfg = *s.config;
    const fs::path path = cfg.log_dir / LOG_FILE_NAME;

    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size >= ROTATE_AT_BYTES) {
      const auto now = mono_now();
      const bool waiting =
          s.backoff && s.backoff->size == size && now >= s.backoff->since && now - s.backoff->since < ROTATION_RETRY_AFTER;
      if (!waiting) {
        if (rotate(path)) {
          s.backoff.reset();
        } else {
          s.backoff = RotationBackoff{0, now};
        }
      }
    }

    append(path, log_line(cfg.client_id, code, module, clock::unix_now_secs()));
    if (s.backoff) {
      // Remember the size we leave the file with; a different size later
      // means someone else changed it, and rotation is tried again.
      const std::uintmax_t after = fs::file_size(path, ec);
      s.backoff->size = ec ? 0 : after;
    }

    const auto now = mono_now();
    if (auto it = cfg.last_upload.find(code); it != cfg.last_upload.end()) {
      if (now < it->second || std::chrono::duration_cast<std::chrono::seconds>(now - it->second) < UPLOAD_INTERVAL)
        return;
      it->second = now;
    } else {
      cfg.last_upload.emplace(std::string(code), now);
    }
    if (!cfg.upload) return;
    upload = Upload{cfg.upload,
                    Report{cfg.client_id, std::string(code), std::string(module), format_utc(clock::unix_now_secs())}};
  }

  // Only a thread of the task runtime starts uploads.
  if (!runtime::is_runtime_thread()) return;
  {
    std::lock_guard l(g_uploads_mutex);
    ++g_uploads;
  }
  runtime::global().spawn_blocking([u = std::move(*upload)]() mutable {
    try {
      (*u.send)(std::move(u.report));
    } catch (...) {
    }
    std::lock_guard l(g_uploads_mutex);
    --g_uploads;
    g_uploads_cv.notify_all();
  });
}

}  // namespace

void init(fs::path log_dir, std::string client_id, Uploader upload) {
  // Exceptions that escape a command body or a runtime task land here too.
  runtime::set_failure_reporter(
      [](std::string_view module, std::string_view) { record(codes::INTERNAL_ERROR, module); });
  auto guard = g_state->lock();
  if (!guard) return;
  if ((*guard)->config) return;  // already on: the first configuration stays
  auto send = upload ? std::make_shared<const Uploader>(std::move(upload)) : nullptr;
  (*guard)->config = Config{std::move(send), std::move(log_dir), std::move(client_id), {}};
  g_on.store(true, std::memory_order_release);
}

void record(std::string_view code, std::string_view module) noexcept {
  if (!g_on.load(std::memory_order_acquire)) return;
  try {
    record_locked(code, module);
  } catch (...) {
    // Recording a failure never fails its caller.
  }
}

std::string format_utc(std::int64_t unix_secs) {
  using namespace std::chrono;
  if (unix_secs < 0) unix_secs = 0;
  const std::int64_t days = unix_secs / 86400;
  const std::int64_t rest = unix_secs % 86400;
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), rest / 3600,
                     (rest / 60) % 60, rest % 60);
}

namespace testing {

void reset() {
  g_on.store(false, std::memory_order_release);
  g_state = std::make_unique<Guarded<State>>();
  g_clock_offset.store(0);
  set_rename(nullptr);
}

void poison() {
  try {
    auto guard = g_state->lock();
    throw 0;
  } catch (...) {
  }
}

void advance_clock(Clock::duration d) { g_clock_offset.fetch_add(d.count()); }

void set_rename(RenameFn fn) {
  std::lock_guard l(g_rename_mutex);
  g_rename = std::move(fn);
}

bool wait_for_uploads(std::chrono::milliseconds timeout) {
  std::unique_lock l(g_uploads_mutex);
  return g_uploads_cv.wait_for(l, timeout, [] { return g_uploads == 0; });
}

}  // namespace testing

}  // namespace qm::error_log
