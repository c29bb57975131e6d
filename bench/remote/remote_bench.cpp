// The remote server on the optimised build, inside network namespaces of
// its own (the fixed ports; needs root, as CI has):
//
// 1. Enable until running, with a stored identity (the in-memory credential
//    store, the recording mDNS advertiser), then disable: median and p99 of
//    the enable over 100 cycles, and the process's threads and descriptors
//    before and after.
// 2. TLS handshakes on loopback, one client connecting afresh each time:
//    handshakes per second and the p99 of one, alone and while 1,000 silent
//    connections from one address press on the server.
// 3. Memory per connection held before its session: the resident size with
//    64 silent connections held (the most the limits allow) against none.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/handle.hpp"
#include "core/runtime.hpp"
#include "db/db.hpp"
#include "key_store/key_store.hpp"
#include "remote/server.hpp"
#include "remote/service.hpp"
#include "support/eventually.hpp"
#include "support/fake_shell.hpp"
#include "support/netns.hpp"
#include "support/recording_advertiser.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::size_t entries(const char* folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

std::size_t rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int tcp_from(const char* source, const char* host, unsigned port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && !test::connect_socket(fd, source, host, port)) {
    close(fd);
    return -1;
  }
  return fd;
}

// One TLS handshake from 127.0.0.1 on a new connection; false when it fails.
bool handshake(SSL_CTX* client, unsigned port) {
  const int fd = tcp_from("127.0.0.1", "127.0.0.1", port);
  if (fd < 0) return false;
  SSL* ssl = SSL_new(client);
  SSL_set_fd(ssl, fd);
  const bool ok = SSL_connect(ssl) == 1;
  SSL_free(ssl);
  close(fd);
  return ok;
}

struct Handshakes {
  double per_second;
  double p99_ms;
  std::size_t failed;
};

Handshakes handshakes(unsigned port, int n) {
  SSL_CTX* client = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(client, SSL_VERIFY_NONE, nullptr);
  std::vector<double> each;
  std::size_t failed = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    const auto s = Clock::now();
    if (!handshake(client, port)) ++failed;
    each.push_back(ms(Clock::now() - s));
  }
  const double total_s = std::chrono::duration<double>(Clock::now() - t0).count();
  SSL_CTX_free(client);
  return {n / total_s, pct(each, 0.99), failed};
}

}  // namespace

int main() {
  std::string why;
  if (!test::NetNs::enter(why)) {
    std::printf("remote bench skipped: %s\n", why.c_str());
    return 0;
  }
  test::TempDir dir;
  test::FakeShell shell(dir.path());
  AppHandle app{shell};
  auto conn = db::open(dir.path());
  if (!conn) return 1;
  app.manage(std::make_shared<db::Db>(std::move(*conn)));
  auto keys = std::make_shared<platform::MemorySecretBackend>();
  key_store::set_backend_for_tests(keys);
  remote::Remote::Options options;
  options.mdns = std::make_shared<test::RecordingAdvertiser>();
  remote::manage(app, std::move(options));
  auto& remote = *remote::try_state(app);

  const auto stop = [&] {
    auto slot = remote.running.lock();
    if (slot->has_value()) {
      remote::Running r = std::move(**slot);
      slot->reset();
      remote::stop_running(std::move(r));
    }
  };

  // 1. Enable until running. The first start makes and stores the identity.
  if (!remote::start_blocking(remote)) return 1;
  stop();
  remote.owned()->wait_for(2s);
  const auto threads0 = entries("/proc/self/task");
  const auto fds0 = entries("/proc/self/fd");
  std::vector<double> enable;
  for (int i = 0; i < 100; ++i) {
    const auto t0 = Clock::now();
    if (!remote::start_blocking(remote)) return 1;
    enable.push_back(ms(Clock::now() - t0));
    stop();
    remote.owned()->wait_for(2s);
  }
  test::eventually([&] { return entries("/proc/self/task") <= threads0 && entries("/proc/self/fd") <= fds0; }, 3s);
  std::printf("enable until running (stored identity), 100 cycles: median %.2f ms, p99 %.2f ms\n", pct(enable, 0.5),
              pct(enable, 0.99));
  std::printf("  threads %zu before, %zu after; descriptors %zu before, %zu after\n", threads0,
              entries("/proc/self/task"), fds0, entries("/proc/self/fd"));

  // 2. Handshakes on loopback.
  if (!remote::start_blocking(remote)) return 1;
  const unsigned port = (*remote.running.lock())->port;
  (void)handshakes(port, 20);  // warm-up
  const Handshakes alone = handshakes(port, 500);
  std::printf("TLS handshakes alone: %.0f per second, p99 %.2f ms (%zu failed)\n", alone.per_second, alone.p99_ms,
              alone.failed);
  std::vector<int> silent;
  for (int i = 0; i < 1000; ++i) {
    const int fd = test::NetNs::connect_from_peer(test::PEER_ADDRESS, test::HOST_ADDRESS, port);
    if (fd >= 0) silent.push_back(fd);
  }
  std::this_thread::sleep_for(200ms);
  const Handshakes flooded = handshakes(port, 500);
  std::printf("TLS handshakes under %zu silent connections: %.0f per second, p99 %.2f ms (%zu failed)\n",
              silent.size(), flooded.per_second, flooded.p99_ms, flooded.failed);
  for (int fd : silent) close(fd);
  silent.clear();

  // 3. Memory per pre-session connection: 16 from each of four loopback addresses.
  stop();
  remote.owned()->wait_for(2s);
  if (!remote::start_blocking(remote)) return 1;
  const unsigned port2 = (*remote.running.lock())->port;
  std::this_thread::sleep_for(200ms);
  const std::size_t rss0 = rss_kib();
  for (const char* source : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"})
    for (std::size_t i = 0; i < remote::MAX_PRE_SESSION_PER_ADDRESS; ++i) {
      const int fd = tcp_from(source, "127.0.0.1", port2);
      if (fd >= 0) silent.push_back(fd);
    }
  std::this_thread::sleep_for(300ms);
  const std::size_t rss1 = rss_kib();
  std::printf("memory per held pre-session connection: %.1f KiB (%zu held, resident %zu -> %zu KiB; at most %zu held)\n",
              static_cast<double>(rss1 - rss0) / static_cast<double>(silent.size()), silent.size(), rss0, rss1,
              remote::MAX_PRE_SESSION);
  for (int fd : silent) close(fd);
  stop();
  remote.exit();
  key_store::set_backend_for_tests(nullptr);
  return 0;
}
