// The PS-button watcher as it runs while the setting is on: two DualSense
// controllers at rest, each sending its input report every 4 ms (as over
// USB), read by the real watcher on its own thread with the real clock,
// sleeps and running-game checks.
//
//   1. Idle: the watcher's thread CPU time over `idle_seconds` (default 60),
//      as a share of one core (the goal is under 1 %).
//   2. Taps: `taps` presses (default 100) of 60 ms on one controller, 0.85 to
//      1.05 s apart (the watcher drops taps within 0.8 s of an event): the
//      time from the release (the controller's reports switch to "up") to
//      the "ps-button-pressed" event, p50, p99 and the largest. One 16 ms
//      cycle is what the watcher aims at.
//
// usage: bench_ps_button [idle_seconds] [taps]
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <stop_token>
#include <thread>
#include <vector>

#include "app/handle.hpp"
#include "db/db.hpp"
#include "ps_button/ps_button.hpp"
#include "settings/settings.hpp"
#include "support/fake_hid.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

// Page events with the time they were emitted.
class TimedEvents final : public shell::Events {
 public:
  void emit(std::string_view event, const Json&) override {
    const auto now = Steady::now();
    if (event != ps_button::EVENT) return;
    std::lock_guard l(m_);
    times_.push_back(now);
  }
  std::size_t count() {
    std::lock_guard l(m_);
    return times_.size();
  }
  Steady::time_point last() {
    std::lock_guard l(m_);
    return times_.back();
  }

 private:
  std::mutex m_;
  std::vector<Steady::time_point> times_;
};

double thread_cpu_seconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

test::FakeHid::Report dualsense_report(bool ps_down) {
  test::FakeHid::Report r(64, 0);
  r[0] = 0x01;
  r[1] = r[2] = r[3] = r[4] = 0x80;  // sticks centred
  r[8] = 0x08;                         // D-pad at rest
  r[10] = ps_down ? 0x01 : 0x00;
  return r;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int taps = argc > 2 ? std::atoi(argv[2]) : 100;

  test::TempDir dir;
  auto conn = db::open(dir.path());
  if (!conn) {
    std::fprintf(stderr, "database: %s\n", conn.error().text().c_str());
    return 1;
  }
  auto db = std::make_shared<db::Db>(std::move(*conn));
  (void)settings::put(*db, "ps_button_big_screen", "1", 0);

  test::FakeShell shell(dir.path());
  shell.set_visible(true);
  shell.set_focused(true);  // in front: the event is all a tap does
  TimedEvents events;
  auto facilities = shell.facilities();
  facilities.events = &events;
  AppHandle app(facilities);
  app.manage(db);

  test::FakeHid hid;
  for (const char* path : {"/dev/hidraw1", "/dev/hidraw2"}) {
    hid.add({path, 0x054C, 0x0CE6, 1, 5, 3, "", platform::hid::Bus::Usb});
    hid.stream(path, dualsense_report(false), 4ms);
  }

  ps_button::Environment env;
  env.hid = [&]() -> std::expected<platform::hid::Library*, platform::hid::Error> { return &hid; };
  std::stop_source stop;
  std::thread watcher([&] { ps_button::watch(app, stop.get_token(), env); });
  clockid_t cpu_clock{};
  if (pthread_getcpuclockid(watcher.native_handle(), &cpu_clock) != 0) {
    std::fprintf(stderr, "no CPU clock for the watcher's thread\n");
    return 1;
  }

  // 1. Idle.
  std::this_thread::sleep_for(500ms);  // the first settings check and the opens
  rusage before_usage{};
  getrusage(RUSAGE_SELF, &before_usage);
  const double cpu0 = thread_cpu_seconds(cpu_clock);
  const auto wall0 = Steady::now();
  const auto reads0 = hid.reads("/dev/hidraw1") + hid.reads("/dev/hidraw2");
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const double cpu = thread_cpu_seconds(cpu_clock) - cpu0;
  const double wall = std::chrono::duration<double>(Steady::now() - wall0).count();
  const auto reads = hid.reads("/dev/hidraw1") + hid.reads("/dev/hidraw2") - reads0;
  rusage after_usage{};
  getrusage(RUSAGE_SELF, &after_usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  const double process_cpu = seconds(after_usage.ru_utime) + seconds(after_usage.ru_stime) -
                             seconds(before_usage.ru_utime) - seconds(before_usage.ru_stime);
  std::printf("idle, setting on, two controllers streaming every 4 ms, %.1f s:\n", wall);
  std::printf("  watcher thread CPU  %.3f s = %.3f %% of one core\n", cpu, 100.0 * cpu / wall);
  std::printf("  whole process CPU   %.3f s = %.3f %% of one core (the fake controllers' work included)\n",
              process_cpu, 100.0 * process_cpu / wall);
  std::printf("  reports read        %.0f per second (%zu reads)\n", static_cast<double>(reads) / wall, reads);

  // 2. Taps.
  std::mt19937 rng(38);
  std::uniform_int_distribution<int> gap_ms(850, 1050);
  std::vector<double> latency_ms;
  for (int i = 0; i < taps; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(rng)));
    const auto seen = events.count();
    hid.stream("/dev/hidraw1", dualsense_report(true), 4ms);
    std::this_thread::sleep_for(60ms);
    const auto released = Steady::now();
    hid.stream("/dev/hidraw1", dualsense_report(false), 4ms);
    const auto until = released + 2s;
    while (events.count() == seen && Steady::now() < until) std::this_thread::sleep_for(200us);
    if (events.count() == seen) {
      std::fprintf(stderr, "tap %d: no event within 2 s\n", i);
      continue;
    }
    latency_ms.push_back(std::chrono::duration<double, std::milli>(events.last() - released).count());
  }
  stop.request_stop();
  watcher.join();
  if (latency_ms.empty()) return 1;
  std::printf("release to event, %zu of %d taps:\n", latency_ms.size(), taps);
  std::printf("  p50 %.2f ms   p99 %.2f ms   max %.2f ms\n", percentile(latency_ms, 0.50),
              percentile(latency_ms, 0.99), *std::max_element(latency_ms.begin(), latency_ms.end()));
  return latency_ms.size() == static_cast<std::size_t>(taps) ? 0 : 1;
}
