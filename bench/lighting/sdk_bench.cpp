// The vendor-SDK backends driven by the lighting manager on the tests' fake
// SDKs and the HID fake: for one frame, the time from the turn's colour to
// each backend's last call into its SDK or device (the end of its apply),
// against the 33 ms frame interval; then the process's CPU over a while
// with everything open on a static colour.
//   icue: two devices of 512 LEDs, 100 corrections; or the Lighting Node
//         Core (200 LEDs), answering, or never answering (13 reads of 15 ms)
//   aura: two graphics cards over NvAPI and the board's Aura USB controller
//   chroma: the Chroma SDK
//   bench_lighting_sdk [frames] [cpu seconds per set-up]
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "account/account.hpp"
#include "bench_common.hpp"
#include "lighting/aura.hpp"
#include "lighting/aura_usb.hpp"
#include "lighting/chroma.hpp"
#include "lighting/factory.hpp"
#include "lighting/icue.hpp"
#include "lighting/lnc.hpp"
#include "lighting/store.hpp"
#include "platform/proc.hpp"
#include "settings/settings.hpp"
#include "support/fake_hid.hpp"
#include "support/temp_dir.hpp"
#include "support/cpu_time.hpp"

using namespace qm;
using namespace qm::lighting;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Ends the program if the library can't be loaded. The handle is never closed, and loading a
// library that is already loaded gives the same instance, so what is scripted through it is seen
// by a backend that loads the same file.
void* fake(const char* name) {
  void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    std::fprintf(stderr, "no fake SDK %s: %s\n", name, dlerror());
    std::exit(1);
  }
  return h;
}
// `Fn` is a function type that must match the export exactly, since dlsym knows nothing of types
// and a wrong signature would still compile. A missing symbol ends the program.
template <class Fn>
Fn* fn(void* lib, const char* name) {
  auto* f = reinterpret_cast<Fn*>(dlsym(lib, name));
  if (!f) std::exit(1);
  return f;
}

// Every apply's end, measured from the first apply of the turn: the turn's
// colour is computed right before it.
struct TurnClock {
  // Has to be cleared before a turn; otherwise the times would run on from the start of an earlier
  // one.
  bool started = false;
  Clock::time_point start;
  // Milliseconds by backend name, one entry per apply. There is no lock, so applies that share
  // this clock must not overlap.
  std::map<std::string, std::vector<double>> ms;
};

// Wraps a backend and passes its answers on unchanged, so the manager treats it just as it would
// the one inside.
class Timed final : public LightingBackend {
 public:
  Timed(std::string name, std::unique_ptr<LightingBackend> inner, TurnClock& clock)
      : name_(std::move(name)), inner_(std::move(inner)), clock_(clock) {}
  void apply(const LightingFrame& frame) override {
    // The first backend of the turn to get its frame sets the start for the others too.
    if (!clock_.started) {
      clock_.started = true;
      clock_.start = Clock::now();
    }
    inner_->apply(frame);
    // Times add up along the turn: if the first backend takes 2 ms and the next 3 ms, they record
    // 2 and 5.
    clock_.ms[name_].push_back(std::chrono::duration<double, std::milli>(Clock::now() - clock_.start).count());
  }
  // Gives the wrapped backend away, so no other call may follow on this object.
  void shutdown() && override { shut_down(std::move(inner_)); }
  bool needs_reopen() override { return inner_->needs_reopen(); }
  std::optional<std::string_view> problem() override { return inner_->problem(); }

 private:
  std::string name_;
  std::unique_ptr<LightingBackend> inner_;
  // Belongs to the Rig, which must outlive the wrapper.
  TurnClock& clock_;
};

// A Lighting Node Core that takes every report and never answers: each
// read waits out its time-out.
class Silent final : public platform::hid::Library {
 public:
  std::expected<std::vector<platform::hid::DeviceInfo>, platform::hid::Error> enumerate(std::uint16_t,
                                                                                       std::uint16_t) override {
    // Reports the same single device whatever ids are asked for.
    return std::vector{platform::hid::DeviceInfo{"/dev/hidraw9", 0x1B1C, 0x0C1A, 0xFFC0, 1, 0, "S", {}}};
  }
  std::expected<std::unique_ptr<platform::hid::Device>, platform::hid::Error> open(std::string_view) override {
    return std::make_unique<Device>();
  }

 private:
  struct Device final : platform::hid::Device {
    // Claims that the whole report was taken, so the caller goes on to wait for a reply.
    std::expected<std::size_t, platform::hid::Error> write(std::span<const std::uint8_t> r) override { return r.size(); }
    std::expected<std::size_t, platform::hid::Error> read(std::span<std::uint8_t>, std::chrono::milliseconds t) override {
      // Waits the full time-out and then returns 0 bytes, which means no data and not an error.
      // Thirteen reads of 15 ms make 195 ms of real waiting.
      std::this_thread::sleep_for(t);
      return 0;
    }
  };
};

// The two entries for dev1 come last, so a search from the front passes 98 others before it meets
// them. dev0 has none, so its lookups find no match.
std::vector<Correction> corrections_100() {
  std::vector<Correction> out;
  for (int i = 0; i < 98; ++i)
    out.push_back({LightingSource::Icue, "other" + std::to_string(i), static_cast<std::uint32_t>(i % 5), {0.9f, 0.8f, 0.7f}});
  out.push_back({LightingSource::Icue, "dev1", 2, {0.5f, 1.0f, 1.0f}});
  out.push_back({LightingSource::Icue, "dev1", 0, {1.0f, 0.9f, 1.0f}});
  return out;
}

// Which implementation stands behind the iCUE source for a run.
enum class Corsair { Sdk, NodeCore, SilentNodeCore };

// Owns the fakes and the clock that the opened backends refer to, so it must outlive any manager
// or service built on its factory.
struct Rig {
  test::FakeHid hid;
  Silent silent;
  TurnClock clock;
  Corsair corsair = Corsair::Sdk;

  // The returned function holds `this`, so the Rig must stay where it is. It reads `corsair` when
  // a backend is opened and not when the factory is made, so the choice has to be set before that.
  BackendFactory factory() {
    BackendFactory f;
    f.open = [this](LightingSource kind) -> std::optional<OpenedBackend> {
      std::unique_ptr<LightingBackend> b;
      std::string name(source_name(kind));
      if (kind == LightingSource::Icue) {
        if (corsair == Corsair::Sdk) {
          b = icue::open_backend();
        } else {
          // The cast gives both branches a common type, as the two fakes are related only through
          // their base class.
          b = lnc::open_backend(corsair == Corsair::NodeCore ? static_cast<platform::hid::Library&>(hid) : silent);
          // Separate names keep the figures of the two Node Core runs apart from those of the SDK.
          name = corsair == Corsair::NodeCore ? "node core" : "silent node core";
        }
      } else if (kind == LightingSource::Aura) {
        // Only the graphics card and USB families are filled in here. The backend is then taken
        // out of the result, so that it can be wrapped for timing like the others.
        Families fam;
        fam.aura_nvapi = [] { return aura::open_gpu_backend(); };
        fam.aura_usb = [this] { return aura_usb::open_backend(hid); };
        if (auto o = open_backend(kind, fam)) b = std::move(o->backend);
      } else if (kind == LightingSource::Chroma) {
        b = chroma::open_backend(chroma::Timing{0ms});
      }
      // Covers both a backend that didn't open and a source that none of the branches handles.
      if (!b) return std::nullopt;
      return OpenedBackend{kind, std::make_unique<Timed>(name, std::move(b), clock)};
    };
    return f;
  }
};

// Runs once, before any backend is opened; all later runs share what it sets up.
void script_fakes(test::FakeHid& hid) {
  // iCUE: two devices of 512 LEDs, four fans of 128 each.
  void* icue_lib = fake(std::getenv("ICUE_SDK_DLL"));
  fn<void(std::int32_t, std::int32_t, int)>(icue_lib, "qm_fake_icue_connect")(0, 6, 0);
  std::vector<std::uint32_t> leds(512);
  // LED ids run from 1 to 512, so index 0 has id 1.
  for (std::uint32_t i = 0; i < 512; ++i) leds[i] = i + 1;
  for (int d = 0; d < 2; ++d) {
    icue::sdk::DeviceInfo info{};
    info.type = 0x1000;
    // Gives dev0 and dev1; the second is the id that the last two corrections name.
    std::snprintf(info.id, sizeof info.id, "dev%d", d);
    std::snprintf(info.model, sizeof info.model, "COMMANDER");
    info.led_count = 512;
    info.channel_count = 1;
    // The returned index is what ties the channel set up next to this device.
    const int idx = fn<int(const icue::sdk::DeviceInfo*, const std::uint32_t*, int)>(icue_lib, "qm_fake_icue_add_device")(
        &info, leds.data(), 512);
    // The four fans must add up to the device's 512 LEDs.
    const std::int32_t fans[] = {128, 128, 128, 128};
    fn<void(int, int, const std::int32_t*, int, std::uint32_t, int, int)>(icue_lib, "qm_fake_icue_set_channel")(
        idx, 0, fans, 4, 0, 0, 0);
  }
  // NvAPI: two ASUS cards, 16 LEDs each.
  void* nv = fake("nvapi64.dll");
  for (int c = 0; c < 2; ++c) {
    const int g = fn<int(std::uint32_t)>(nv, "qm_fake_nvapi_add_gpu")(0x86A21043);
    // Fifteen characters and the terminator make the 16 bytes passed on below.
    const std::uint8_t name[] = "AUMA0-E6K5-0104";
    fn<void(int, std::uint16_t, const std::uint8_t*, int)>(nv, "qm_fake_nvapi_set_registers")(g, 0x1000, name, 16);
    // The last byte is the card's 16 LEDs.
    const std::uint8_t config[] = {0, 0, 16};
    fn<void(int, std::uint16_t, const std::uint8_t*, int)>(nv, "qm_fake_nvapi_set_registers")(g, 0x1C00, config, 3);
  }
  (void)fake("RzChromaSDK64.dll");
  void* automation = fake("libquillmarsh-automation.so");
  fn<void()>(automation, "qm_fake_aura_reset")();
  // The board: 5 LEDs of its own and two headers of 60.
  hid.add({"/dev/hidraw1", 0x0B05, 0x19AF, 0xFF72, 1, 2, "", platform::hid::Bus::Usb});
  // Answers only reports whose second byte is 0xB0, and others get no reply. The answer carries
  // the counts given above: the two headers, 60 LEDs for each, and the board's own 5.
  hid.respond("/dev/hidraw1", [](const test::FakeHid::Report& w) -> std::vector<test::FakeHid::Report> {
    if (w[1] != 0xB0) return {};
    test::FakeHid::Report r(65, 0);
    r[0] = 0xEC;
    r[1] = 0x30;
    r[4 + 2] = 2;
    r[4 + 6] = 60;
    r[4 + 12] = 60;
    r[4 + 0x1B] = 5;
    return {r};
  });
  hid.add({"/dev/hidraw2", 0x1B1C, 0x0C1A, 0xFFC0, 1, 0, "LNC", platform::hid::Bus::Usb});
  // Replies to any report with 17 zero bytes, so reads needn't run into their time-out as they do
  // with Silent.
  hid.respond("/dev/hidraw2", [](const test::FakeHid::Report&) -> std::vector<test::FakeHid::Report> {
    return {test::FakeHid::Report(17, 0)};
  });
}

// Takes a copy because it sorts. The index is p times the size, rounded down and held to the last
// element: with 40 values, 0.5 picks index 20 and 0.99 picks index 39, the largest. An empty list
// gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The process table the iCUE check reads: iCUE runs for its SDK, not for
// the Node Core (which iCUE would otherwise own).
struct Processes {
  test::TempDir dir;
  Processes() { platform::proc::set_root(dir.path()); }
  // Runs before `dir` is destroyed, so the root never points to a deleted folder.
  ~Processes() { platform::proc::set_root(std::nullopt); }
  // Lays out a process as /proc does, with its name in `comm`. The same made-up process id is used
  // both ways, so repeated calls leave at most one entry.
  void icue_running(bool on) {
    std::error_code ec;
    if (on)
      test::write_file(dir / "42" / "comm", "iCUE.exe\n");
    else
      std::filesystem::remove_all(dir / "42", ec);
  }
};
// Points to a local of main, which sets it before `frames` or `idle_cpu` runs; both use it without
// a null check.
Processes* processes = nullptr;

void frames(Rig& rig, Corsair corsair, int count) {
  rig.corsair = corsair;
  // The process table must fit the chosen set-up before the manager opens its backends.
  processes->icue_running(corsair == Corsair::Sdk);
  rig.clock.ms.clear();
  auto db = bench::temp_db();
  (void)commands::save_calibration(*db, corrections_100());
  (void)settings::put(*db, "lighting_sources", R"(["icue","aura","chroma"])", 0);
  auto env = bench::quiet_environment(db);
  // Simulated time again, but the applies are timed with the real clock.
  manager::Time now = manager::Time{} + 1h;
  env.now = [&now] { return now; };
  env.factory = rig.factory();
  runtime::Tasks threads;
  auto status = std::make_shared<Guarded<LightingState>>();
  {
    // The inner scope ends the manager before the figures are printed, while the database, tasks
    // and clock it uses still exist.
    manager::Manager m(std::move(env), status, threads);
    // A breathing preview: a new colour every turn, so every backend gets
    // every turn's frame.
    const Theme breathing{Effect::Breathing, {"#ff8000", "#0080ff"}, 80, std::nullopt};
    m.turn(LightingMsg::Preview{breathing});
    // Drops what the opening turn recorded, so that the figures hold the counted frames alone.
    rig.clock.ms.clear();
    for (int i = 0; i < count; ++i) {
      // One millisecond more than the 33 ms interval, so that a frame is due on every turn.
      now += 34ms;
      rig.clock.started = false;
      // Renews the preview on the 250th turn and every 250 after it, which is 8.5 s of simulated
      // time; with the default of 300 frames this happens once.
      if (i % 250 == 249)
        m.turn(LightingMsg::Preview{breathing});
      else
        m.turn(std::nullopt);
    }
    m.shut_down();
  }
  // A name enters the map only together with a first time, so no list is empty and the maximum can
  // be read directly.
  for (const auto& [name, v] : rig.clock.ms)
    std::printf("  %-18s %4zu frames: median %7.3f ms, p99 %7.3f ms, max %7.3f ms (interval 33 ms)\n", name.c_str(),
                v.size(), percentile(v, 0.5), percentile(v, 0.99), *std::max_element(v.begin(), v.end()));
}

// Unlike `frames`, this leaves the environment's clock alone and runs the manager as a service, so
// the turns come at their real pace while this thread sleeps.
double idle_cpu(Rig& rig, Corsair corsair, double seconds) {
  rig.corsair = corsair;
  processes->icue_running(corsair == Corsair::Sdk);
  auto db = bench::temp_db();
  (void)settings::put(*db, "lighting_sources", R"(["icue","aura","chroma"])", 0);
  (void)settings::put(*db, "lighting_enabled", "1", 0);
  (void)settings::put(*db, "lighting_default_theme", R"({"effect":"static","colors":["#ff8000"],"brightness":80})", 0);
  auto env = bench::quiet_environment(db);
  env.factory = rig.factory();
  auto [tx, rx] = LightingChannel::make();
  auto state = std::make_shared<Guarded<LightingState>>();
  LightingHandle handle(state, std::move(tx));
  manager::Service service(std::move(env), std::move(rx), state);
  std::this_thread::sleep_for(1s);  // the output opens
  // Starts after the backends have had a second to open. The process total includes the work done
  // inside the fakes: 0.3 s over 60 s gives 0.5 %.
  const double c0 = qm::bench::cpu_seconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double pct = 100.0 * (qm::bench::cpu_seconds() - c0) / wall;
  (void)service.stop(handle);
  return pct;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 300;
  const double cpu_s = argc > 2 ? std::atof(argv[2]) : 60.0;
  // Must come before the fakes are scripted, which load the iCUE library from this variable; a
  // value already set is replaced.
  setenv("ICUE_SDK_DLL", QM_ICUE_FAKE, 1);
  // Declared before the Rig, so the process table outlasts it.
  Processes table;
  processes = &table;

  Rig rig;
  script_fakes(rig.hid);
  std::printf("one frame through the manager, from the turn's colour to each backend's last call:\n");
  frames(rig, Corsair::Sdk, count);
  frames(rig, Corsair::NodeCore, count);
  // Capped at 40 frames because the silent device's time-outs pass in real time.
  frames(rig, Corsair::SilentNodeCore, std::min(count, 40));

#ifdef QM_TEST_SWITCHES
  // The CPU runs depend on this test switch, so builds without it print only the frame times. It
  // is reset once both runs are done.
  account::set_test_features(std::vector<std::string>{"lighting"});
  std::printf("CPU with all open on a static colour (%.0f s each): iCUE SDK, cards, board, Chroma: %.3f %% of one core\n",
              cpu_s, idle_cpu(rig, Corsair::Sdk, cpu_s));
  std::printf("  the same with the Lighting Node Core in place of the iCUE SDK: %.3f %% of one core\n",
              idle_cpu(rig, Corsair::NodeCore, cpu_s));
  account::set_test_features(std::nullopt);
#endif
  return 0;
}
