// CPU use of the lighting manager at rest (60 s by default) and of screen
// sync at 30 reductions a second on a 1920 x 1080 X screen (20 s per
// capture path by default): the process's CPU time over the wall time, in
// percent of one core. Without $DISPLAY an Xvfb of its own is started.
//   bench_lighting_cpu [idle seconds] [capture seconds per path]
#include <signal.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "account/account.hpp"
#include "bench_common.hpp"
#include "lighting/capture.hpp"
#include "platform/screen_capture.hpp"
#include "platform/spawn.hpp"
#include "settings/settings.hpp"
#include "support/cpu_time.hpp"

using namespace qm;
using namespace std::chrono_literals;

namespace {

// Percent of one core this process used while `body` ran for `seconds`.
template <class Body>
double measure(double seconds, Body&& body) {
  // The figure covers the whole process, so work on other threads counts too, and busy threads
  // together can pass 100. A body that only sleeps thus shows the cost of the background threads:
  // 0.06 s of CPU over 60 s of wall time gives 0.1.
  const double c0 = qm::bench::cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  body(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return 100.0 * (qm::bench::cpu_seconds() - c0) / wall;
}

// Drops the frames, so that what is measured is the manager's own work and not a device's.
class NullBackend final : public lighting::LightingBackend {
 public:
  void apply(const lighting::LightingFrame&) override {}
  void shutdown() && override {}
};

// With `showing`, the settings are written before the service is built, so that it finds them from
// its start and no change arrives during the measurement.
double idle_manager(double seconds, bool showing) {
  auto db = bench::temp_db();
  auto env = bench::quiet_environment(db);
  // Opens whatever source is asked for, so the number of open backends is decided by the manager's
  // sources and not here.
  env.factory.open = [](lighting::LightingSource k) -> std::optional<lighting::OpenedBackend> {
    return lighting::OpenedBackend{k, std::make_unique<NullBackend>()};
  };
  if (showing) {
    (void)settings::put(*db, "lighting_enabled", "1", 0);
    (void)settings::put(*db, "lighting_default_theme", R"({"effect":"static","colors":["#ff8000"],"brightness":80})",
                        0);
  }
  // The sending end goes to the handle and the receiving end to the service, and both share
  // `state`. The handle must live until the stop below, which needs it.
  auto [tx, rx] = lighting::LightingChannel::make();
  auto state = std::make_shared<Guarded<lighting::LightingState>>();
  lighting::LightingHandle handle(state, std::move(tx));
  lighting::manager::Service service(std::move(env), std::move(rx), state);
  std::this_thread::sleep_for(500ms);  // the first turns open the output
  // The percentage is taken before the service stops, so neither opening nor shutting down is part
  // of it.
  const double pct = measure(seconds, [](auto d) { std::this_thread::sleep_for(d); });
  (void)service.stop(handle);
  return pct;
}

// Counts the frames the capture thread takes.
class Counting final : public platform::ScreenCapture {
 public:
  // Keeps a reference, so the wrapped capture must outlive this object.
  explicit Counting(platform::ScreenCapture& inner) : inner_(inner) {}
  std::expected<std::unique_ptr<platform::ScreenDuplication>, std::string> duplicate_primary() override {
    // A failure passes through unchanged; a success is wrapped so that its later frames go through
    // the counter.
    auto d = inner_.duplicate_primary();
    if (!d) return std::unexpected(d.error());
    return std::make_unique<Dup>(std::move(*d), frames);
  }
  // Atomic because the capture thread raises it while main reads it.
  std::atomic<long> frames{0};

 private:
  // Refers to the counter in the enclosing object, which therefore has to outlive the duplications
  // it hands out.
  struct Dup final : platform::ScreenDuplication {
    Dup(std::unique_ptr<platform::ScreenDuplication> d, std::atomic<long>& n) : inner(std::move(d)), count(n) {}
    std::expected<platform::ScreenFrame, platform::FrameError> acquire_frame() override {
      // Raised before the inner call, so an attempt that ends in an error counts as well.
      ++count;
      return inner->acquire_frame();
    }
    bool reduplicate() override { return inner->reduplicate(); }
    std::unique_ptr<platform::ScreenDuplication> inner;
    std::atomic<long>& count;
  };
  platform::ScreenCapture& inner_;
};

// User plus system time of a process in clock ticks, or -1 if its stat file can't be opened or
// parsed.
long process_ticks(int pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return -1;
  char buf[1024];
  // One byte is kept back for the terminator that the string functions below rely on.
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // The command name stands in parentheses and may itself hold spaces or a ')', so parsing starts
  // after the last one.
  const char* p = std::strrchr(buf, ')');
  if (!p) return -1;
  long utime = 0, stime = 0;
  // After ") ": state, then fields 4..13, then utime (14) and stime (15).
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime) != 2) return -1;
  return utime + stime;
}

}  // namespace

int main(int argc, char** argv) {
  const double idle_s = argc > 1 ? std::atof(argv[1]) : 60.0;
  const double capture_s = argc > 2 ? std::atof(argv[2]) : 20.0;

  std::printf("idle manager, nothing shown (%.0f s): %.3f %% of one core\n", idle_s, idle_manager(idle_s, false));
#ifdef QM_TEST_SWITCHES
  account::set_test_features(std::vector<std::string>{"lighting"});
  std::printf("idle manager, a static theme on five backends (%.0f s): %.3f %% of one core\n", idle_s,
              idle_manager(idle_s, true));
  account::set_test_features(std::nullopt);
#endif

  int xvfb = -1;
  // With a display already set, `xvfb` stays -1, which later leaves out the X server's figure and
  // the kill.
  if (!std::getenv("DISPLAY")) {
    for (int n = 140; n < 200 && xvfb < 0; ++n) {
      // A socket file means that the display number is taken, so the next one is tried.
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) continue;
      const std::string name = ":" + std::to_string(n);
      auto pid = platform::spawn_detached("Xvfb", {name, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"},
                                          platform::SpawnOptions{{}, true});
      if (!pid) break;
      xvfb = *pid;
      setenv("DISPLAY", name.c_str(), 1);
    }
    // Spawning returns before the server accepts connections, hence the pause.
    std::this_thread::sleep_for(1s);
  }
  platform::X11ScreenCapture x11;
  // A trial duplication shows whether there is a screen to capture; it is released before the
  // capture thread opens its own.
  if (auto d = x11.duplicate_primary(); !d) {
    std::printf("screen sync: no X display to capture (%s)\n", d.error().c_str());
  } else {
    d->reset();
    for (auto mode : {lighting::capture::Mode::Gpu, lighting::capture::Mode::Grid}) {
      // The order matters: locals go in reverse, so `control` and `owner` are gone before the
      // counter they reach.
      Counting counting(x11);
      runtime::Tasks owner;
      lighting::capture::Control control(counting, owner);
      (void)control.update(lighting::Vividness::Balanced, mode);
      std::this_thread::sleep_for(500ms);
      // Frames taken while the capture started up are subtracted: 600 more after 20 s print as
      // 30.0 a second.
      const long f0 = counting.frames;
      const long x0 = xvfb > 0 ? process_ticks(xvfb) : -1;
      const double pct = measure(capture_s, [](auto dur) { std::this_thread::sleep_for(dur); });
      const long frames = counting.frames - f0;
      (void)control.update(lighting::Vividness::Balanced, lighting::capture::Mode::Stop);
      owner.stop_all();
      std::printf("screen sync, %s path (%.0f s): %.1f reductions a second, capture thread %.2f %% of one core",
                  mode == lighting::capture::Mode::Gpu ? "mip" : "grid", capture_s, frames / capture_s, pct);
      // Ticks become seconds through _SC_CLK_TCK: at 100 ticks a second, 60 ticks over 20 s are
      // 3.00 %.
      if (x0 >= 0)
        std::printf(", the X server's copy %.2f %%",
                    100.0 * (process_ticks(xvfb) - x0) / sysconf(_SC_CLK_TCK) / capture_s);
      std::printf("\n");
    }
  }
  if (xvfb > 0) kill(xvfb, SIGTERM);
  platform::stop_reaping();
  return 0;
}
