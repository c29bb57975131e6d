// The Govee backend with ten fake lights on 127.0.0.X (ports of its own,
// the protocol's waits and pauses):
//
//   1. Open: the backend's open (scan of 2 s, then one status read per
//      light) and, after the frames, its shutdown (the restore, 150 ms after
//      each of its commands).
//   2. Apply: `applies` frames (default 20,000) back to back: the time per
//      apply (p50, p99, the largest) and the datagrams the lights received
//      per second meanwhile.
//   3. Idle cloud worker: the process's CPU time over `idle_seconds`
//      (default 60) while a cloud worker waits for colours and nothing else
//      runs (the fake cloud's server thread waits too).
//
// usage: bench_lighting_govee [applies] [idle_seconds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "core/endpoints.hpp"
#include "lighting/backend.hpp"
#include "lighting/devices.hpp"
#include "lighting/govee.hpp"
#include "lighting/govee_backend.hpp"
#include "lighting/govee_cloud.hpp"
#include "lighting/govee_json.hpp"
#include "support/fake_govee.hpp"
#include "support/cpu_time.hpp"

using namespace qm;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

double seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int applies = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int idle_seconds = argc > 2 ? std::atoi(argv[2]) : 60;

  const auto ports = test::GoveePorts::free_ports();
  lighting::govee::LanConfig config;
  config.reply_port = ports.reply;
  config.scan_port = ports.scan;
  config.command_port = ports.command;
  config.route_probe = lighting::govee::Ipv4::of(127, 0, 0, 1);
  lighting::govee::set_lan_config(config);

  std::vector<std::unique_ptr<test::FakeGoveeLight>> lights;
  for (int i = 0; i < 10; ++i) {
    test::FakeGoveeLight::Options o;
    o.address = "127.0.0." + std::to_string(20 + i);
    o.device = "BENCH:" + std::to_string(i);
    o.status = test::FakeGoveeLight::typical_status(i, 2 * i, 3 * i);
    lights.push_back(std::make_unique<test::FakeGoveeLight>(std::move(o), ports));
  }

  // 1. Open.
  auto t0 = Steady::now();
  auto backend = lighting::govee::open_backend();
  const auto open_time = Steady::now() - t0;
  if (!backend) {
    std::fprintf(stderr, "the backend did not open\n");
    return 1;
  }
  std::printf("open of 10 lights: %.3f s (scan 2 s, then up to 1.5 s per status read)\n", seconds(open_time));

  // 2. Apply, back to back.
  for (auto& l : lights) l->clear();
  std::vector<double> per_apply;
  per_apply.reserve(static_cast<std::size_t>(applies));
  lighting::LightingFrame frame;
  frame.source = lighting::LightingSource::Govee;
  const auto started = Steady::now();
  for (int i = 0; i < applies; ++i) {
    frame.color = lighting::theme::Rgb{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 7};
    const auto a = Steady::now();
    backend->apply(frame);
    per_apply.push_back(std::chrono::duration<double, std::micro>(Steady::now() - a).count());
  }
  const auto sending = Steady::now() - started;
  std::this_thread::sleep_for(200ms);  // the last datagrams land
  std::size_t received = 0;
  for (auto& l : lights) received += l->count("colorwc");
  std::sort(per_apply.begin(), per_apply.end());
  auto pct = [&](double p) { return per_apply[static_cast<std::size_t>(p * static_cast<double>(per_apply.size() - 1))]; };
  std::printf("apply to 10 lights: p50 %.1f us, p99 %.1f us, max %.1f us (goal: well under 1 ms)\n", pct(0.5), pct(0.99),
              per_apply.back());
  std::printf("datagrams received with applies back to back: %zu of %d sent, %.0f per second\n", received, applies * 10,
              static_cast<double>(received) / seconds(sending));

  // 1 (continued). Restore.
  for (auto& l : lights) l->clear();
  t0 = Steady::now();
  lighting::shut_down(std::move(backend));
  const auto restore_time = Steady::now() - t0;
  std::size_t restored = 0;
  for (int i = 0; i < 10; ++i) {
    const auto want = test::FakeGoveeLight::typical_status(i, 2 * i, 3 * i);
    const auto got = lights[static_cast<std::size_t>(i)]->status();
    restored += lighting::govee::same_json(got["onOff"], want["onOff"]) &&
                lighting::govee::same_json(got["brightness"], want["brightness"]) &&
                lighting::govee::same_json(got["color"], want["color"]);
  }
  std::printf("restore of 10 lights: %.3f s, %zu of 10 restored (3 commands x 150 ms per light, 150 ms, then a status read each)\n",
              seconds(restore_time), restored);
  lights.clear();

  // 3. An idle cloud worker.
  test::FakeGoveeCloud cloud("KEY");
  cloud.add_light({.device = "IDLE"});
  endpoints::Endpoints e;
  e.govee_cloud = cloud.base_url();
  endpoints::set(e);
  {
    lighting::govee_cloud::CloudWorker worker(
        "KEY", {{{"IDLE", "H6008", "IDLE"}, lighting::govee_cloud::GoveeCloudState{true, 70, 0x102030, 0}}});
    std::this_thread::sleep_for(200ms);
    const double cpu0 = qm::bench::cpu_seconds();
    const auto w0 = Steady::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const double cpu = qm::bench::cpu_seconds() - cpu0;
    const double wall = seconds(Steady::now() - w0);
    std::printf("idle cloud worker: %.3f ms CPU over %.0f s (%.4f %% of a core)\n", cpu * 1e3, wall, 100.0 * cpu / wall);
  }
  endpoints::reset();
  return 0;
}
