// The wall time of a discovery (the probe set `lighting_discover` runs,
// and its reply written), on the tests' fakes:
//
//   1. At once: every source present and answering without delay (an iCUE
//      device, an NvAPI card, the Aura board, Chroma, a Govee light on the
//      LAN and in the cloud, a wired DualSense). The Govee scan still
//      collects for its 2 s: that is the floor.
//   2. Each at its limit: iCUE never grants the session (5 s), no Govee
//      light answers (2 s to the group, 2 s to every host of the /24), the
//      cloud does not answer within the HTTP client's 10 s, the Aura board
//      answers each of its 4 configuration reads at the end of its 500 ms.
//      First each slow probe alone, then all together.
//
// usage: bench_lighting_discovery [runs]   (runs of scenario 1, default 5)
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/endpoints.hpp"
#include "key_store/key_store.hpp"
#include "lighting/discovery.hpp"
#include "lighting/govee.hpp"
#include "lighting/icue_sdk.hpp"
#include "platform/proc.hpp"
#include "platform/secret_service.hpp"
#include "support/fake_govee.hpp"
#include "support/fake_hid.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
using namespace qm::lighting;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using platform::hid::Bus;
using platform::hid::DeviceInfo;
using Report = test::FakeHid::Report;

namespace {

// A fake SDK's library, for its control exports (the same loaded object the
// probes get).
class Fake {
 public:
  explicit Fake(const char* name) : handle_(dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) {
      std::fprintf(stderr, "no fake SDK %s: %s\n", name, dlerror());
      std::exit(1);
    }
  }
  template <class F>
  F* fn(const char* name) const {
    auto* f = reinterpret_cast<F*>(dlsym(handle_, name));
    if (!f) std::exit(1);
    return f;
  }

 private:
  void* handle_;
};

double seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

const std::string BOARD = "/dev/hidraw6";

// The board: a configuration table at once, or 4 replies that are none,
// each read taking 500 ms.
void board(test::FakeHid& hid, bool slow) {
  hid.add(DeviceInfo{BOARD, 0x0B05, 0x19AF, 0xFF72, 1, 2, "", Bus::Usb});
  hid.respond(BOARD, [slow](const Report& w) -> std::vector<Report> {
    if (w[1] != 0xB0) return {};
    Report r(65, 0);
    r[0] = 0xEC;
    r[1] = slow ? 0x31 : 0x30;
    r[4 + 0x1B] = 4;
    return std::vector<Report>(slow ? 4 : 1, r);
  });
  if (slow) hid.set_call_delay(500ms);
}

struct Run {
  double wall = 0;
  std::size_t reply_bytes = 0;
  std::string states;
};

Run discover(const discovery::ProbeSet& set) {
  const auto t0 = Steady::now();
  const auto found = discovery::probe_all(set);
  const std::string reply = dump_json(discovery::to_json(found));
  Run r{seconds(Steady::now() - t0), reply.size(), {}};
  for (const auto& s : found.sources) {
    r.states += std::string(source_name(s.source)) + "=" + std::string(discovery::state_word(s.status.state));
    if (!s.status.reason.empty()) r.states += "(" + s.status.reason + ")";
    r.states += " ";
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  // The Govee LAN on loopback, ports of its own, the protocol's waits.
  const auto ports = test::GoveePorts::free_ports();
  govee::LanConfig config;
  config.reply_port = ports.reply;
  config.scan_port = ports.scan;
  config.command_port = ports.command;
  config.route_probe = govee::Ipv4::of(127, 0, 0, 1);
  govee::set_lan_config(config);
  auto secrets = std::make_shared<platform::MemorySecretBackend>();
  key_store::set_backend_for_tests(secrets);
  (void)key_store::set(key_store::GOVEE_API_KEY, "KEY");

  // iCUE runs; its fake SDK by its path.
  test::TempDir processes;
  test::write_file(processes / "42" / "comm", "iCUE.exe\n");
  platform::proc::set_root(processes.path());
  setenv("ICUE_SDK_DLL", QM_ICUE_FAKE, 1);
  Fake icue(QM_ICUE_FAKE);
  Fake nv("nvapi64.dll");
  Fake com("libquillmarsh-automation.so");
  Fake chroma("RzChromaSDK64.dll");
  chroma.fn<void(std::int32_t, std::int32_t)>("qm_fake_chroma_reset")(0, 0);
  com.fn<void()>("qm_fake_aura_reset")();
  {
    icue::sdk::DeviceInfo d{};
    d.type = 1;
    std::memcpy(d.id, "kbd", 3);
    std::memcpy(d.model, "K70", 3);
    d.led_count = 104;
    const std::uint32_t leds[] = {1, 2};
    icue.fn<int(const icue::sdk::DeviceInfo*, const std::uint32_t*, int)>("qm_fake_icue_add_device")(&d, leds, 2);
    const int g = nv.fn<int(std::uint32_t)>("qm_fake_nvapi_add_gpu")(0x87C11043);
    const std::uint8_t name[] = "LED-0116";
    nv.fn<void(int, std::uint16_t, const std::uint8_t*, int)>("qm_fake_nvapi_set_registers")(g, 0x1000, name, 9);
    std::uint8_t table[64] = {0, 0, 4};
    nv.fn<void(int, std::uint16_t, const std::uint8_t*, int)>("qm_fake_nvapi_set_registers")(g, 0x1C00, table, 64);
  }
  auto icue_connects = [&](bool grants) {
    icue.fn<void(std::int32_t, std::int32_t, int)>("qm_fake_icue_connect")(0, grants ? 6 : 0, 0);
  };

  std::printf("1. every source answering at once (%d runs)\n", runs);
  {
    test::FakeHid hid;
    board(hid, false);
    hid.add(DeviceInfo{"/dev/hidraw1", 0x054C, 0x0CE6, 1, 5, 3, "", Bus::Usb});
    test::FakeGoveeCloud cloud("KEY");
    cloud.add_light({.device = "AA:01", .name = "Desk"});
    endpoints::Endpoints e;
    e.govee_cloud = cloud.base_url();
    endpoints::set(e);
    test::FakeGoveeLight::Options o;
    o.address = "127.0.0.5";
    o.device = "AA:01";
    test::FakeGoveeLight light(std::move(o), ports);
    icue_connects(true);
    discovery::Reach reach;
    reach.hid = &hid;
    std::vector<double> walls;
    Run last;
    for (int i = 0; i < runs; ++i) {
      last = discover(discovery::probes(reach));
      walls.push_back(last.wall);
    }
    std::sort(walls.begin(), walls.end());
    std::printf("   wall: min %.3f s, median %.3f s, max %.3f s (the Govee scan's 2 s is the floor)\n", walls.front(),
                walls[walls.size() / 2], walls.back());
    std::printf("   %s\n   reply: %zu bytes\n", last.states.c_str(), last.reply_bytes);
    endpoints::reset();
  }

  std::printf("2. each source at its limit\n");
  {
    test::FakeHid hid;
    board(hid, true);
    // A cloud that answers after the HTTP client's 10 s.
    test::HttpServer stalled;
    test::Reply late = test::Reply::json(R"({"data":[]})");
    late.delay = 11s;
    stalled.route("GET", std::string(govee_cloud::API_PREFIX) + "/user/devices", late);
    endpoints::Endpoints e;
    e.govee_cloud = stalled.base_url();
    endpoints::set(e);
    icue_connects(false);
    discovery::Reach reach;
    reach.hid = &hid;
    const discovery::ProbeSet all = discovery::probes(reach);
    const char* names[] = {"icue (session wait 5 s)", "aura (4 board reads of 500 ms)", "chroma",
                           "govee (LAN 2 + 2 s, cloud 10 s)", "dualsense"};
    double sum = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto t0 = Steady::now();
      const auto r = all[i]();
      const double took = seconds(Steady::now() - t0);
      sum += took;
      std::printf("   alone: %-34s %.3f s  %s %s\n", names[i], took, std::string(discovery::state_word(r.status.state)).c_str(),
                  r.status.reason.c_str());
    }
    const Run r = discover(all);
    std::printf("   all five at once: %.3f s (the probes alone add up to %.3f s)\n   %s\n", r.wall, sum, r.states.c_str());
    endpoints::reset();
  }
  key_store::set_backend_for_tests(nullptr);
  platform::proc::set_root(std::nullopt);
  return 0;
}
