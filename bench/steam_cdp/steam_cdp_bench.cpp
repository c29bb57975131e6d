// The page's download-queue poll (`steam_downloads_get`, once a second while
// Steam is connected) against a loopback stand-in of the Steam client's
// debugging endpoint: the round trip of each call (setting read, target list,
// WebSocket handshake, evaluation, reading and writing the queue), and the
// process's open file descriptors and threads before and after the polls.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/handle.hpp"
#include "core/endpoints.hpp"
#include "db/db.hpp"
#include "settings/settings.hpp"
#include "steam_cdp/commands.hpp"
#include "support/fake_devtools.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

using namespace qm;

namespace {

// Counts the names in the folder that do not start with a dot, which leaves out "." and "..";
// under /proc/self/fd each name left is one open descriptor, under /proc/self/task one thread.
std::size_t entries(const char* folder) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(folder)) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  // A folder that cannot be opened gives 0. For /proc/self/fd the count includes the descriptor of
  // the listing itself, in both readings alike, so it cancels out when they are compared.
  return n;
}

// A queue as a busy client shows it: one download running, nineteen queued.
Json queue() {
  Json items = Json::array();
  // Only entry 0 is active and has a remaining time; the others carry null there, so both forms of
  // the field pass through each poll.
  for (int i = 0; i < 20; ++i)
    items.push_back(Json{{"appId", 570 + i}, {"active", i == 0}, {"paused", false}, {"completed", false},
                         {"queueIndex", i}, {"downloadedBytes", 1048576 * i}, {"totalBytes", 40000000000LL},
                         {"percent", i}, {"etaSeconds", i == 0 ? Json(340) : Json(nullptr)}});
  return Json{{"overview", Json{{"appId", 570}, {"phase", "Downloading"}, {"paused", false},
                                {"networkBytesPerSecond", 52428800}, {"discBytesPerSecond", 31457280},
                                {"percent", 3}, {"etaSeconds", 340}}},
              {"items", std::move(items)}};
}

}  // namespace

int main() {
  test::TempDir dir;
  test::FakeShell shell(dir.path());
  AppHandle app(shell);
  auto conn = db::open(dir.path());
  if (!conn) {
    std::fprintf(stderr, "database: %s\n", conn.error().text().c_str());
    return 1;
  }
  auto database = std::make_shared<db::Db>(std::move(*conn));
  app.manage(database);
  // Stored before the first poll, since each poll reads the settings; a failed write ends the run
  // with 1.
  if (!settings::put(*database, "steam_direct_updates", "1", 0)) return 1;

  test::FakeDevTools steam;
  steam.answer(queue());
  auto e = endpoints::current();
  // Changes one field of a copy of the current endpoints, so the others stay as they were.
  e.steam_devtools = steam.base_url();
  endpoints::set(e);

  const Json args = Json::object();
  auto poll = [&] {
    commands::Call call(app, "steam_downloads_get", args);
    return steam_cdp::steam_downloads_get(call);
  };
  // These polls are not timed: what is set up once, on first use, should be in place before the
  // counts below are taken.
  for (int i = 0; i < 20; ++i)
    if (!poll()) {
      std::fprintf(stderr, "warm-up poll failed\n");
      return 1;
    }
  // The number is a running total: 20 here, 20 + 1000 = 1020 after the timed polls. Counting
  // earlier could include a connection that is still closing.
  steam.wait_ended(20);
  const std::size_t fds_before = entries("/proc/self/fd");
  const std::size_t threads_before = entries("/proc/self/task");

  constexpr int N = 1000;
  std::vector<double> us;
  us.reserve(N);
  for (int i = 0; i < N; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = poll();
    const auto t1 = std::chrono::steady_clock::now();
    if (!r) {
      std::fprintf(stderr, "poll %d failed: %s\n", i, r.error().c_str());
      return 1;
    }
    // Recorded after the second clock reading, so the bookkeeping is outside the measured time.
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  steam.wait_ended(20 + N);
  const std::size_t fds_after = entries("/proc/self/fd");
  const std::size_t threads_after = entries("/proc/self/task");

  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double v : us) sum += v;
  std::printf("steam_downloads_get against the loopback endpoint, %d polls (20 queue entries)\n", N);
  // With 1000 sorted times the median is us[500] and the p99 is us[990], the first of the ten
  // slowest.
  std::printf("  median %.0f us   p99 %.0f us   mean %.0f us   max %.0f us\n", us[N / 2], us[N * 99 / 100], sum / N,
              us.back());
  std::printf("  open file descriptors %zu -> %zu   threads %zu -> %zu\n", fds_before, fds_after, threads_before,
              threads_after);
  // A difference in either direction gives 2, which a caller can tell from the 1 of a failed setup
  // or poll.
  return fds_after == fds_before && threads_after == threads_before ? 0 : 2;
}
