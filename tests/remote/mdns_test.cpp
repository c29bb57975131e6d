// The remote server's mDNS advertisement through a real avahi-daemon, in
// network namespaces of the test's own, browsed from the peer namespace
// with python3-zeroconf as a phone would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "core/json.hpp"
#include "key_store/key_store.hpp"
#include "remote/identity.hpp"
#include "remote/mdns.hpp"
#include "remote/service.hpp"
#include "settings/settings.hpp"
#include "remote_app.hpp"
#include "support/avahi_daemon.hpp"
#include "support/eventually.hpp"
#include "support/netns.hpp"

using namespace qm;
using namespace std::chrono_literals;

namespace {

// Runs the advertiser against a private daemon, or against none, and compares what the peer's
// browser finds with the server's status and records. Publishing, withdrawal and loss of the
// daemon take effect some time after the call, so those checks poll with a time limit. Leaks are
// looked for by counting this process's threads and descriptors before and after repeated
// attempts. The environment is registered during static initialisation, before any test runs, and
// GoogleTest owns the object.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::NetNsEnvironment);

struct MdnsApp : test::RemoteApp {
  MdnsApp() : RemoteApp(test::Mdns::System) {}
};

// sethostname takes a length, so no terminator is counted. Tests call this before enabling the
// server, which takes its host label from the name.
void set_host_name(const std::string& name) { ASSERT_EQ(sethostname(name.data(), name.size()), 0); }

// Counting /proc/self/fd includes the descriptor the iterator itself holds. It is in every count,
// so comparisons between two counts stay fair.
std::size_t entries(const char* folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// The IPv4 addresses of one found service, sorted.
std::vector<std::string> ipv4(const Json& found) {
  std::vector<std::string> out;
  for (const auto& a : found["addresses"])
    if (a.get<std::string>().find(':') == std::string::npos) out.push_back(a);
  std::sort(out.begin(), out.end());
  return out;
}

// What the peer finds: the parsed browse list.
Json browse(double seconds = 4) {
  // Output that does not parse becomes an empty list, so callers can check the size without
  // handling an error.
  auto j = parse_json(test::browse_from_peer("_quillmarsh._tcp.local.", seconds));
  return j ? *j : Json::array();
}

TEST(Mdns, PhonesFindTheServerUnderItsOwnHostAndFollowItsAddresses) {
  QM_NEED_NETNS();
  set_host_name("Living Room PC");
  test::AvahiDaemon daemon("qm-daemon");
  ASSERT_TRUE(daemon.running()) << daemon.why_not();
  MdnsApp a;
  // Stored before enabling, because the service instance takes its name from this setting; the
  // host label comes from the machine's host name instead.
  ASSERT_TRUE(settings::put(*a.db, "machine_name", "Den", 1));
  ASSERT_EQ(a.enable(), test::ok(nullptr));
  EXPECT_EQ(a.status()["error"], nullptr) << daemon.log();

  const std::string host_id = a.stored_identity()->host_id;
  Json found = browse();
  ASSERT_EQ(found.size(), 1u) << dump_json(found) << daemon.log();
  EXPECT_EQ(found[0]["name"], "Den._quillmarsh._tcp.local.");
  // "Living Room PC" becomes a lower-case label with hyphens for spaces. It differs from the
  // daemon's qm-daemon, so the service points to a host of its own.
  EXPECT_EQ(found[0]["server"], "living-room-pc.local.");
  EXPECT_EQ(found[0]["port"], 47630);
  EXPECT_EQ(ipv4(found[0]), (std::vector<std::string>{"10.77.0.1", "203.0.113.1"}));
  EXPECT_EQ(found[0]["txt"], Json::parse(R"([["id",")" + host_id + R"("],["v","1"]])"));

  // A new address on the interface is published under the same host.
  ASSERT_EQ(std::system("ip addr add 10.77.0.9/24 dev qm0"), 0);
  EXPECT_TRUE(test::eventually(
      [&] {
        // Each try browses for 2 seconds, so the 15 second limit leaves room for several.
        Json again = browse(2);
        return again.size() == 1 &&
               ipv4(again[0]) == std::vector<std::string>{"10.77.0.1", "10.77.0.9", "203.0.113.1"};
      },
      15s, 200ms))
      << daemon.log();
  // Takes the address away again, since the next test expects only the two original ones.
  ASSERT_EQ(std::system("ip addr del 10.77.0.9/24 dev qm0"), 0);

  // Turned off, the service is withdrawn.
  ASSERT_EQ(a.enable(false), test::ok(nullptr));
  EXPECT_TRUE(test::eventually([&] { return browse(1).empty(); }, 10s, 100ms));
}

TEST(Mdns, WhenTheLabelIsTheDaemonsHostNameTheServiceNamesThatHost) {
  QM_NEED_NETNS();
  // In lower case this is exactly the daemon's host name. No machine_name is stored, so the
  // instance keeps the capitals while the server name does not.
  set_host_name("QM-Daemon");
  test::AvahiDaemon daemon("qm-daemon");
  ASSERT_TRUE(daemon.running()) << daemon.why_not();
  MdnsApp a;
  ASSERT_EQ(a.enable(), test::ok(nullptr));
  EXPECT_EQ(a.status()["error"], nullptr);
  Json found = browse();
  ASSERT_EQ(found.size(), 1u) << daemon.log();
  EXPECT_EQ(found[0]["name"], "QM-Daemon._quillmarsh._tcp.local.");  // the instance is the machine name
  EXPECT_EQ(found[0]["server"], "qm-daemon.local.");
  EXPECT_EQ(ipv4(found[0]), (std::vector<std::string>{"10.77.0.1", "203.0.113.1"}));
}

TEST(Mdns, WithoutADaemonTheServerRunsAndFailedAdvertisementsLeaveNothing) {
  QM_NEED_NETNS();
  // Points the system bus at a socket that does not exist. It has to be set before enabling and is
  // unset at the end, because the next test needs the real bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
  MdnsApp a;
  ASSERT_EQ(a.enable(), test::ok(nullptr));
  Json st = a.status();
  EXPECT_EQ(st["running"], true);
  EXPECT_EQ(st["error"], "Phones can't find this computer automatically: Daemon not running");
  EXPECT_TRUE(a.records().empty());

  ASSERT_EQ(a.enable(false), test::ok(nullptr));
  // The baseline is taken after one full round of on and off, so whatever is created once and kept
  // is not counted as a leak. One thread or descriptor lost per round would then show as 20 more.
  const auto threads = entries("/proc/self/task");
  const auto fds = entries("/proc/self/fd");
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(a.enable(), test::ok(nullptr));
    ASSERT_EQ(a.enable(false), test::ok(nullptr));
  }
  EXPECT_TRUE(test::eventually([&] { return entries("/proc/self/task") <= threads && entries("/proc/self/fd") <= fds; }, 3s))
      << entries("/proc/self/task") << " threads (" << threads << " before), " << entries("/proc/self/fd") << " fds ("
      << fds << " before)";
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(Mdns, CollisionsFailAndLeaveNothingBehindALostDaemonIsNoted) {
  QM_NEED_NETNS();
  test::AvahiDaemon daemon("qm-daemon");
  ASSERT_TRUE(daemon.running()) << daemon.why_not();
  auto advertiser = remote::avahi_advertiser();
  const remote::MdnsService service{"Den", "qm-daemon", 47630, {{"id", "x"}, {"v", "1"}}};
  // The result owns the advertisement. It must stay alive while the others collide with it, and
  // its reset further down frees the name.
  auto first = advertiser->advertise(service, {});
  ASSERT_TRUE(first.has_value()) << first.error();

  // The same name for another port collides; twenty of those leave no
  // thread, socket or bus connection.
  remote::MdnsService other = service;
  other.port = 47631;
  auto collided = advertiser->advertise(other, {});
  ASSERT_FALSE(collided.has_value());
  EXPECT_EQ(collided.error(), "Local name collision");
  const auto threads = entries("/proc/self/task");
  const auto fds = entries("/proc/self/fd");
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(advertiser->advertise(other, {}).has_value());
  // There is no waiting here: a refused advertisement must have released everything by the time
  // the call returns.
  EXPECT_LE(entries("/proc/self/task"), threads);
  EXPECT_LE(entries("/proc/self/fd"), fds);
  first->reset();

  // A running server whose daemon goes away keeps running and says why.
  MdnsApp a;
  ASSERT_EQ(a.enable(), test::ok(nullptr));
  ASSERT_EQ(a.status()["error"], nullptr);
  daemon.stop();
  // The loss is noticed in the background, so the status is polled until an error appears.
  ASSERT_TRUE(test::eventually([&] { return !a.status()["error"].is_null(); }, 10s));
  EXPECT_TRUE(a.status()["error"].get<std::string>().starts_with("Phones can't find this computer automatically: "))
      << a.status()["error"];
  EXPECT_EQ(a.status()["running"], true);
  EXPECT_EQ(a.records(), (std::vector<std::string>{"remote_advertisement_lost@remote"}));
  // The lost advertisement is gone with its thread.
  EXPECT_TRUE(test::eventually(
      [&] {
        auto owned = remote::try_state(a.app)->owned();
        // Reaping comes before the count in each round, so an advertisement that has ended by then
        // is no longer counted.
        owned->reap();
        return owned->advertisements() == 0;
      },
      5s));
}

}  // namespace
