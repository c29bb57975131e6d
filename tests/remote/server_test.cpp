// The running remote server, each test in network namespaces of its own
// (support/netns.hpp): the fixed ports, the peer filter, TLS as an
// independent client sees it, pairing, exit, and floods. mDNS is the
// recording double here (tests/remote/mdns_test.cpp has the real daemon).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "core/runtime.hpp"
#include "key_store/key_store.hpp"
#include "remote/commands.hpp"
#include "remote/host_label.hpp"
#include "remote/server.hpp"
#include "remote/service.hpp"
#include "settings/settings.hpp"
#include "remote_app.hpp"
#include "support/eventually.hpp"
#include "support/netns.hpp"
#include "support/recording_advertiser.hpp"

using namespace qm;
using namespace std::chrono_literals;

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::NetNsEnvironment);

using ServerApp = test::RemoteApp;

// A plain TCP connection from the peer namespace; -1 when refused.
int connect_tcp(const char* source, unsigned port) { return test::NetNs::connect_from_peer(source, test::HOST_ADDRESS, port); }

// True when the peer closes `fd` (end of stream or reset) within `within` without sending a byte.
bool closed_silently(int fd, std::chrono::milliseconds within) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(within.count())) != 1) return false;
  char c;
  const ssize_t n = recv(fd, &c, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// openssl s_client from the peer namespace; its whole output.
std::string s_client(unsigned port, const std::string& options) {
  return test::NetNs::output_in_peer("sh -c 'openssl s_client -connect " + std::string(test::HOST_ADDRESS) + ":" +
                                     std::to_string(port) + " -servername quillmarsh.local " + options +
                                     " </dev/null 2>&1'");
}

std::string query_value(const std::string& link, const std::string& key) {
  const auto at = link.find("&" + key + "=");
  if (at == std::string::npos) return "?";
  const auto from = at + key.size() + 2;
  return link.substr(from, link.find('&', from) - from);
}

std::size_t count_entries(const char* folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST(RemoteServer, EnableRunsOnTheFirstPortAdvertisesAndDisableStopsIt) {
  QM_NEED_NETNS();
  const char host[] = "Living Room PC";
  ASSERT_EQ(sethostname(host, sizeof host - 1), 0);
  ServerApp a;
  ASSERT_TRUE(settings::put(*a.db, "machine_name", "  Den ", 1));

  ASSERT_EQ(a.enable(), test::ok(nullptr));
  Json st = a.status();
  EXPECT_EQ(st["enabled"], true);
  EXPECT_EQ(st["running"], true);
  EXPECT_EQ(st["port"], 47630);
  EXPECT_EQ(st["connected"], 0);
  EXPECT_EQ(st["error"], nullptr);
  EXPECT_EQ(st["addresses"], Json::parse(R"(["10.77.0.1"])"));

  // The advertisement: the user's name as instance, the computer's name as host.
  ASSERT_EQ(a.mdns->services().size(), 1u);
  const auto service = a.mdns->services()[0];
  EXPECT_EQ(service.instance, "Den");
  EXPECT_EQ(service.host_label, "living-room-pc");
  EXPECT_EQ(service.port, 47630);
  ASSERT_EQ(service.txt.size(), 2u);
  EXPECT_EQ(service.txt[0].first, "id");
  EXPECT_EQ(service.txt[1], (std::pair<std::string, std::string>("v", "1")));

  // The pairing link describes this server.
  auto pair = a.call("remote_pair_start");
  ASSERT_TRUE(pair.ok) << pair;
  EXPECT_EQ(pair.value["expiresIn"], 300);
  const std::string link = pair.value["url"];
  EXPECT_TRUE(link.starts_with("quillmarsh-remote://pair?v=1&id=" + service.txt[0].second + "&n=Den&a=10.77.0.1&p=47630&f="))
      << link;
  EXPECT_TRUE(std::regex_match(query_value(link, "c"), std::regex("[0-9a-f]{32}")));

  // A second enable changes nothing: same server, same port, same advertisement.
  remote::set_error(a.remote(), std::string("kept"));
  ASSERT_EQ(a.enable(), test::ok(nullptr));
  EXPECT_EQ(a.status()["port"], 47630);
  EXPECT_EQ(a.mdns->services().size(), 1u);
  EXPECT_EQ(a.last_error(), "kept");

  // A connection in its TLS handshake is ended by the stop, not by its 10 s limit.
  const int waiting = connect_tcp(test::PEER_ADDRESS, 47630);
  ASSERT_GE(waiting, 0);
  ASSERT_EQ(a.enable(false), test::ok(nullptr));
  EXPECT_TRUE(closed_silently(waiting, 2000ms));
  close(waiting);
  EXPECT_TRUE(a.mdns->shut_down(0));
  st = a.status();
  EXPECT_EQ(st["running"], false);
  EXPECT_EQ(st["port"], nullptr);
  EXPECT_EQ(st["enabled"], false);
  EXPECT_EQ(a.call("remote_pair_start"), test::rejected("remote_off"));
  // The listener is closed: the port refuses connections.
  EXPECT_TRUE(test::eventually([] {
    const int fd = connect_tcp(test::PEER_ADDRESS, 47630);
    if (fd >= 0) close(fd);
    return fd < 0;
  }));
  EXPECT_TRUE(a.records().empty());
}

TEST(RemoteServer, TakenPortsAreSkippedAndAllTakenFailsWithTheLastReason) {
  QM_NEED_NETNS();
  ServerApp a;
  std::vector<int> taken;
  const auto take = [&](unsigned port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    // A stopped server's listener closes a moment after the stop returned.
    ASSERT_TRUE(test::eventually([&] { return bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0; }, 2s));
    ASSERT_EQ(listen(fd, 1), 0);
    taken.push_back(fd);
  };
  take(47630);
  ASSERT_EQ(a.enable(), test::ok(nullptr));
  EXPECT_EQ(a.status()["port"], 47631);
  ASSERT_EQ(a.enable(false), test::ok(nullptr));

  for (unsigned p = 47631; p <= 47639; ++p) take(p);
  const std::size_t lookups = a.keys->lookups();
  const std::string text = "ports 47630\xE2\x80\x93" "47639 are all in use: Address already in use";
  EXPECT_EQ(a.enable(), test::rejected(text));
  Json st = a.status();
  EXPECT_EQ(st["enabled"], true);
  EXPECT_EQ(st["running"], false);
  EXPECT_EQ(st["error"], text);
  EXPECT_EQ(a.records(), (std::vector<std::string>{"remote_start_failed@remote"}));
  EXPECT_EQ(settings::read(*a.db, "remote_enabled")->value(), "1");

  // The next start tries again from the beginning, identity included.
  close(taken[5]);  // 47635
  ASSERT_EQ(a.enable(), test::ok(nullptr));
  EXPECT_EQ(a.status()["port"], 47635);
  EXPECT_GT(a.keys->lookups(), lookups);
  EXPECT_EQ(a.status()["error"], nullptr);  // the advertisement worked
  for (int fd : taken) close(fd);
}

TEST(RemoteServer, AdvertisementFailuresAndLossesLeaveTheServerRunning) {
  QM_NEED_NETNS();
  ServerApp a;
  a.mdns->set_failure("Daemon not running");
  ASSERT_EQ(a.enable(), test::ok(nullptr));
  EXPECT_EQ(a.status()["running"], true);
  EXPECT_EQ(a.status()["error"], "Phones can't find this computer automatically: Daemon not running");
  EXPECT_TRUE(a.records().empty());  // no start failure
  // A start that finds the server running leaves the text alone.
  a.mdns->set_failure(std::nullopt);
  ASSERT_EQ(a.enable(), test::ok(nullptr));
  EXPECT_EQ(a.status()["error"], "Phones can't find this computer automatically: Daemon not running");
  // The next start whose advertisement works clears it.
  ASSERT_EQ(a.enable(false), test::ok(nullptr));
  ASSERT_EQ(a.enable(), test::ok(nullptr));
  EXPECT_EQ(a.status()["error"], nullptr);

  // The daemon loses the advertisement later: noted, dropped, the server goes on.
  a.mdns->lose_latest("Local name collision");
  ASSERT_TRUE(test::eventually([&] { return !a.status()["error"].is_null(); }));
  EXPECT_EQ(a.status()["error"], "Phones can't find this computer automatically: Local name collision");
  EXPECT_EQ(a.status()["running"], true);
  EXPECT_TRUE(a.mdns->shut_down(a.mdns->services().size() - 1));
  EXPECT_EQ(a.records(), (std::vector<std::string>{"remote_advertisement_lost@remote"}));
  const int fd = connect_tcp(test::PEER_ADDRESS, 47630);
  EXPECT_GE(fd, 0);
  close(fd);
}

TEST(RemoteServer, TlsAsAnIndependentClientSeesIt) {
  QM_NEED_NETNS();
  ServerApp a;
  ASSERT_EQ(a.enable(), test::ok(nullptr));
  const std::string link = a.call("remote_pair_start").value["url"];

  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    const std::string out = s_client(47630, version);
    EXPECT_NE(out.find("Verify return code: 18 (self-signed certificate)"), std::string::npos) << version << out;
    EXPECT_NE(out.find("No client certificate CA names sent"), std::string::npos) << version << out;
  }
  EXPECT_NE(s_client(47630, "-tls1_3").find("New, TLSv1.3, Cipher is"), std::string::npos);
  EXPECT_NE(s_client(47630, "-tls1_2").find("New, TLSv1.2, Cipher is"), std::string::npos);
  // Older versions are refused, whatever the system's OpenSSL configuration allows.
  const std::string old = s_client(47630, "-tls1_1 -cipher DEFAULT@SECLEVEL=0");
  EXPECT_EQ(old.find("BEGIN CERTIFICATE"), std::string::npos) << old;

  // The certificate served is the one the link's fingerprint names.
  const std::string fp = test::NetNs::output_in_peer(
      "sh -c 'openssl s_client -connect 10.77.0.1:47630 </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256'");
  std::string hex;
  for (char c : fp.substr(fp.find('=') + 1))
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(static_cast<char>(std::tolower(c)));
  EXPECT_EQ(hex, query_value(link, "f"));
}

TEST(RemoteServer, PeersOffTheLocalNetworkAreClosedWithNothingWritten) {
  QM_NEED_NETNS();
  ServerApp a;
  ASSERT_EQ(a.enable(), test::ok(nullptr));
  const int outsider = test::NetNs::connect_from_peer(test::PUBLIC_PEER_ADDRESS, test::PUBLIC_HOST_ADDRESS, 47630);
  ASSERT_GE(outsider, 0);
  EXPECT_TRUE(closed_silently(outsider, 2000ms));
  close(outsider);
  // From a private address the same server answers with its certificate.
  EXPECT_NE(s_client(47630, "").find("BEGIN CERTIFICATE"), std::string::npos);
}

TEST(RemoteServer, AFloodFromOneAddressDoesNotKeepAnotherOut) {
  QM_NEED_NETNS();
  ServerApp a;
  ASSERT_EQ(a.enable(), test::ok(nullptr));
  std::vector<int> flood;
  for (int i = 0; i < 1000; ++i) {
    const int fd = connect_tcp(test::PEER_ADDRESS, 47630);
    if (fd >= 0) flood.push_back(fd);
  }
  EXPECT_EQ(flood.size(), 1000u);
  // Beyond the 16 a single address may hold, the rest are closed at once.
  const auto closed = [&] {
    std::size_t n = 0;
    for (int fd : flood) n += closed_silently(fd, 0ms) ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(test::eventually([&] { return closed() == 1000u - remote::MAX_PRE_SESSION_PER_ADDRESS; }, 5s, 50ms))
      << closed();
  // A phone at another address still completes its handshake at once.
  const auto t0 = std::chrono::steady_clock::now();
  const std::string out = test::NetNs::output_in_peer(
      "sh -c 'openssl s_client -connect 10.77.0.1:47630 -bind 10.77.0.3:0 </dev/null 2>&1'");
  EXPECT_NE(out.find("BEGIN CERTIFICATE"), std::string::npos) << out;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  for (int fd : flood) close(fd);
}

// CPU time of this process, user and system.
std::chrono::microseconds cpu_time() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

TEST(RemoteServer, OutOfDescriptorsTheLoopPausesAndAcceptsAgainOnceFreed) {
  QM_NEED_NETNS();
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks open descriptors (UBSan tests memory through
  // a pipe): with none left they report faults that are not there.
  GTEST_SKIP() << "needs descriptors the sanitizers would take";
#endif
  ServerApp a;
  ASSERT_EQ(a.enable(), test::ok(nullptr));
  rlimit before{};
  getrlimit(RLIMIT_NOFILE, &before);

  // The client's socket is made first; then every descriptor is taken, and
  // its connection waits in the backlog with nothing left to accept it with.
  const int client = test::NetNs::peer_socket(AF_INET, SOCK_STREAM);
  ASSERT_GE(client, 0);
  rlimit tight = before;
  tight.rlim_cur = count_entries("/proc/self/fd") + 8;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> hogs;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) hogs.push_back(fd);
  ASSERT_TRUE(test::connect_socket(client, test::PEER_ADDRESS, test::HOST_ADDRESS, 47630));
  const auto cpu0 = cpu_time();
  std::this_thread::sleep_for(1s);
  const auto spent = cpu_time() - cpu0;
  EXPECT_LT(spent, 150ms) << "accept spins";

  for (int fd : hogs) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  // Accepting again: a handshake goes through.
  EXPECT_TRUE(test::eventually([] { return s_client(47630, "").find("BEGIN CERTIFICATE") != std::string::npos; }, 5s,
                               100ms));
  close(client);
}

TEST(RemoteServer, ExitStopsTheServerAndWaitsForItsThreadsWithinABound) {
  QM_NEED_NETNS();
  std::atomic<int> media_started{0};
  std::atomic<bool> stubborn{false};
  remote::Content content;
  content.media_reader = [&](remote::MediaThreadInputs in) {
    ++media_started;
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    EXPECT_STREQ(name, "remote-media");
    // A reader that follows the shutdown channel, or one that ignores it for a while.
    if (stubborn) {
      std::this_thread::sleep_for(1500ms);
      return;
    }
    while (in.shutdown.wait_changed(50ms) == channel::Change::Timeout && !in.shutdown.borrow()) {
    }
  };
  {
    ServerApp a(test::Mdns::Recording, content, 300ms);
    ASSERT_EQ(a.enable(), test::ok(nullptr));
    // The thread is started by the start; its body may begin a moment later.
    ASSERT_TRUE(test::eventually([&] { return media_started.load() == 1; }, 2s));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(a.remote().exit());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 300ms);
    EXPECT_EQ(a.status()["running"], false);
    EXPECT_EQ(a.remote().owned()->threads(), 0u);
  }
  {
    // A short holder of the slot (a status read) at the moment of exit: the
    // slot is tried again within the bound, and the server still stops.
    ServerApp a(test::Mdns::Recording, content, 1000ms);
    ASSERT_EQ(a.enable(), test::ok(nullptr));
    std::atomic<bool> holding{false};
    std::thread holder([&] {
      auto slot = a.remote().running.lock();
      holding = true;
      std::this_thread::sleep_for(50ms);
    });
    while (!holding) std::this_thread::yield();
    EXPECT_TRUE(a.remote().exit());
    holder.join();
    EXPECT_FALSE(a.remote().running.lock()->has_value());
    EXPECT_EQ(media_started.load(), 2);
  }
  {
    stubborn = true;
    ServerApp a(test::Mdns::Recording, content, 300ms);
    ASSERT_EQ(a.enable(), test::ok(nullptr));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(a.remote().exit());  // the bound passed: exit goes on
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 1s);
    EXPECT_EQ(a.remote().owned()->threads(), 1u);  // still owned, joined when the record goes
  }
}

TEST(RemoteServer, AStartInProgressAtExitIsToldToStopAndNotWaitedFor) {
  QM_NEED_NETNS();
  ServerApp a;
  std::atomic<bool> release{false};
  a.keys->set_on_lookup([&] {
    while (!release) std::this_thread::sleep_for(5ms);
  });
  auto started = boost::asio::co_spawn(runtime::global().io(), remote::start(a.remote()), boost::asio::use_future);
  ASSERT_TRUE(test::eventually([&] { return a.keys->lookups() > 0; }));
  const auto t0 = std::chrono::steady_clock::now();
  a.remote().exit();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
  release = true;
  ASSERT_EQ(started.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(started.get().has_value());
  EXPECT_FALSE((*a.remote().running.try_lock())->has_value());  // nothing left running
  EXPECT_LT(connect_tcp(test::PEER_ADDRESS, 47630), 0);
  EXPECT_TRUE(a.records().empty());
}

TEST(RemoteServer, AtLaunchTheServerStartsOnlyWhenTheSettingIsOn) {
  QM_NEED_NETNS();
  ServerApp a;
  remote::start_if_enabled(a.app);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(a.status()["running"], false);
  ASSERT_TRUE(settings::put(*a.db, "remote_enabled", "1", 1));
  remote::start_if_enabled(a.app);
  EXPECT_TRUE(test::eventually([&] { return a.status()["running"] == true; }));
}

TEST(RemoteServer, NeitherCodesNorKeysReachStandardErrorOrTheLog) {
  QM_NEED_NETNS();
  testing::internal::CaptureStderr();
  std::string code, key;
  {
    ServerApp a;
    a.mdns->set_failure("no daemon");
    ASSERT_EQ(a.enable(), test::ok(nullptr));
    const std::string link = a.call("remote_pair_start").value["url"];
    code = query_value(link, "c");
    auto stored = a.stored_identity();
    ASSERT_TRUE(stored.has_value());
    key = stored->key_pem.substr(stored->key_pem.find('\n') + 1, 40);  // a piece of the key's base64
    // Failures on the way: a start that fails, a wrong code.
    ASSERT_EQ(a.enable(false), test::ok(nullptr));
    a.keys->set_lookup_failure(platform::SecretStoreError{platform::SecretStoreError::Kind::Failure, "locked", {}});
    EXPECT_FALSE(a.enable().ok);
    EXPECT_EQ(remote::pairing::check_code(*a.remote().pending, "wrong", remote::MonotonicClock::now()),
              remote::pairing::CodeCheck::Expired);
    const std::string log = test::read_file(a.dir.path() / "logs" / "error.log");
    EXPECT_EQ(log.find(code), std::string::npos);
    EXPECT_EQ(log.find(key), std::string::npos);
    EXPECT_NE(log.find("remote_start_failed"), std::string::npos);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find(code), std::string::npos);
  EXPECT_EQ(err.find(key), std::string::npos);
}

}  // namespace
