// The TV scan on the optimised build, inside network namespaces of its own
// (needs root, as CI has): the machine's only private network is a /22
// where nothing answers, so each of the 1,021 probes waits out its 2.5 s
// connection time-out, 256 at a time: about four waves.
//
// Reported: the scan's total time (twice), and the process's threads, open
// descriptors and resident memory before, at most during and after the
// scan. Threads stay flat: the probes are sockets on the I/O pool, not
// threads.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "core/runtime.hpp"
#include "remote/tvs.hpp"
#include "support/netns.hpp"

using namespace qm;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::size_t status_field(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(name) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stoul(line.substr(key.size()));
  return 0;
}

std::size_t open_fds() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

struct Sample {
  std::size_t threads = 0;
  std::size_t fds = 0;
  std::size_t rss_kib = 0;
};

Sample now() { return {status_field("Threads"), open_fds(), status_field("VmRSS")}; }

}  // namespace

int main() {
  std::string why;
  if (!test::NetNs::enter(why)) {
    std::printf("tv bench skipped: %s\n", why.c_str());
    return 0;
  }
  if (std::system("ip addr del 10.77.0.1/24 dev qm0 && ip addr add 10.78.0.1/22 dev qm0") != 0) {
    std::printf("tv bench: cannot set the /22 up\n");
    return 1;
  }
  const auto networks = remote::tvs::private_ipv4_networks();
  if (networks.size() != 1 || networks[0].prefix_length != 22) {
    std::printf("tv bench: the namespace's networks are not the one /22\n");
    return 1;
  }
  const auto candidates = remote::tvs::candidate_hosts(networks);

  // The pools are up before the first figure, as in the running application;
  // the scan's caller stands in for the blocking pool's thread.
  auto& rt = runtime::global();
  std::promise<void> warm;
  boost::asio::post(rt.io(), [&] { warm.set_value(); });
  warm.get_future().wait();

  for (int run = 1; run <= 2; ++run) {
    std::promise<void> go;
    std::atomic<bool> done{false};
    std::size_t found = 0;
    double seconds = 0;
    std::thread caller([&, started = go.get_future().share()] {
      started.wait();
      const auto t0 = Clock::now();
      found = remote::tvs::find(remote::tvs::http_client(), candidates).size();
      seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      done = true;
    });
    std::this_thread::sleep_for(50ms);
    const Sample before = now();
    Sample peak = before;
    go.set_value();
    while (!done) {
      std::this_thread::sleep_for(50ms);
      const Sample s = now();
      peak = {std::max(peak.threads, s.threads), std::max(peak.fds, s.fds), std::max(peak.rss_kib, s.rss_kib)};
    }
    caller.join();
    const Sample after = now();
    std::printf(
        "tv scan %d: /22, %zu candidates, nothing answers: %.2f s total (%zu found); threads %zu before, %zu at most "
        "during (the scan's caller counted), %zu after it returned; descriptors %zu / %zu / %zu; resident %zu / %zu / %zu KiB\n",
        run, candidates.size(), seconds, found, before.threads, peak.threads, after.threads, before.fds, peak.fds,
        after.fds, before.rss_kib, peak.rss_kib, after.rss_kib);
  }
  return 0;
}
