// The Govee LAN protocol on its own ports (4001, 4002, 4003), with the
// built-in group, route probe and waits, inside a network namespace of the
// test's own (see CMakeLists.txt): a veth pair 10.77.0.2/24 with a default
// route through it, and the fake lights on addresses of its peer.
#include <gtest/gtest.h>

#include <cstdlib>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "key_store/key_store.hpp"
#include "lighting/backend.hpp"
#include "lighting/devices.hpp"
#include "lighting/discovery.hpp"
#include "lighting/govee.hpp"
#include "lighting/govee_backend.hpp"
#include "lighting/govee_json.hpp"
#include "platform/secret_service.hpp"
#include "support/fake_govee.hpp"

namespace {

using namespace std::chrono_literals;
using namespace qm;
using namespace qm::lighting;
using qm::test::FakeGoveeLight;

// The same three numbers, in the same order, as the reply, scan and command ports checked below;
// the fakes have to use them because the code under test runs here on its built-in configuration.
const test::GoveePorts REAL_PORTS{4002, 4001, 4003};

// The host number becomes the last part of the address, so 5 gives 10.77.0.5. With joins_group
// false a scan sent to the group does not reach the light, and only a scan sent to its own address
// can find it.
std::unique_ptr<FakeGoveeLight> light(int host, std::string id, bool joins_group, Json status) {
  FakeGoveeLight::Options o;
  o.address = "10.77.0." + std::to_string(host);
  o.device = std::move(id);
  o.status = std::move(status);
  o.interface = "10.77.0.2";
  o.joins_group = joins_group;
  return std::make_unique<FakeGoveeLight>(std::move(o), REAL_PORTS);
}

// The timing bounds of the later tests rest on these waits: one scan wait of 2000 ms is the lower
// bound of an open, and two of them make the 4 s of the sweep.
TEST(GoveeOnItsOwnPorts, TheBuiltInValuesAreTheProtocols) {
  const govee::LanConfig c = govee::lan_config();
  EXPECT_EQ(c.reply_port, 4002);
  EXPECT_EQ(c.scan_port, 4001);
  EXPECT_EQ(c.command_port, 4003);
  EXPECT_EQ(c.group, govee::Ipv4::of(239, 255, 255, 250));
  EXPECT_EQ(c.scan_wait, 2000ms);
  EXPECT_EQ(c.status_wait, 1500ms);
  EXPECT_EQ(c.restore_pause, 150ms);
}

TEST(GoveeOnItsOwnPorts, GroupScanOpenApplyAndRestore) {
  auto a = light(5, "A", true, FakeGoveeLight::typical_status(1, 2, 3));
  auto b = light(6, "B", true, FakeGoveeLight::typical_status(4, 5, 6));
  {
    // The inner scope closes this socket again before open_backend needs one of its own.
    auto socket = govee::open_socket();
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->local(), govee::Ipv4::of(10, 77, 0, 2));
  }
  const auto started = std::chrono::steady_clock::now();
  auto backend = govee::open_backend();
  const auto opened = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(backend);
  EXPECT_GE(opened, 2s);
  // The upper bound leaves 1.5 s for everything after the group scan, and it rules out a second
  // scan wait, which would bring the total to at least 4 s.
  EXPECT_LT(opened, 3500ms);
  for (auto* l : {a.get(), b.get()}) {
    // One request, addressed to the group, shows that no sweep followed: a sweep would have sent
    // each light another one directly.
    ASSERT_EQ(l->received("scan").size(), 1u);
    EXPECT_TRUE(l->received("scan")[0].to_group);
    ASSERT_TRUE(l->wait_for("turn", 1));
  }
  LightingFrame frame;
  frame.color = theme::Rgb{9, 8, 7};
  frame.source = LightingSource::Govee;
  backend->apply(frame);
  ASSERT_TRUE(a->wait_for("colorwc", 1) && b->wait_for("colorwc", 1));
  EXPECT_EQ(a->received("colorwc")[0].port, 4003);
  shut_down(std::move(backend));
  // Read without waiting, so shut_down may return only once the restore has reached the lights.
  EXPECT_TRUE(govee::same_json(a->status(), FakeGoveeLight::typical_status(1, 2, 3)));
  EXPECT_TRUE(govee::same_json(b->status(), FakeGoveeLight::typical_status(4, 5, 6)));
}

TEST(GoveeOnItsOwnPorts, SweepOfTheLocalNetwork) {
  auto a = light(7, "C", false, FakeGoveeLight::typical_status());
  auto socket = govee::open_socket();
  ASSERT_TRUE(socket);
  const auto started = std::chrono::steady_clock::now();
  // The scan takes the held lock as an argument, so the caller locks first and keeps it through
  // the whole exchange.
  const auto lock = govee::lock_exchanges();
  const auto found = govee::scan(*socket, lock);
  // Two waits of 2 s: the group scan that nobody answers, then the sweep.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4s);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.begin()->first, "C");
  ASSERT_EQ(a->received("scan").size(), 1u);
  EXPECT_FALSE(a->received("scan")[0].to_group);
  EXPECT_EQ(a->received("scan")[0].port, 4001);
}

TEST(GoveeOnItsOwnPorts, NoRouteNoSocket) {
  ASSERT_EQ(std::system("ip route del default"), 0);
  // An EXPECT rather than an ASSERT, so a failure here still reaches the line that puts the
  // default route back for the tests after this one.
  EXPECT_FALSE(govee::open_socket());
  ASSERT_EQ(std::system("ip route add default via 10.77.0.1 dev qmva"), 0);
  EXPECT_TRUE(govee::open_socket());
}

// Discovery's Govee probe on the real ports: the group scan's 2 s, the
// light under its model and address; with port 4002 taken by a program
// that does not share it, "govee_port_busy" at once.
TEST(GoveeOnItsOwnPorts, DiscoveryFindsTheLightsAndSaysWhenThePortIsTaken) {
  key_store::set_backend_for_tests(std::make_shared<platform::MemorySecretBackend>());  // no key: no cloud
  auto a = light(5, "A", true, FakeGoveeLight::typical_status());
  const auto started = std::chrono::steady_clock::now();
  const auto found = discovery::probe_govee();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 3500ms);
  EXPECT_EQ(found.status, discovery::SourceStatus::connected());
  ASSERT_EQ(found.devices.size(), 1u);
  EXPECT_EQ(found.devices[0].id, "A");
  EXPECT_EQ(found.devices[0].name, "H6199 (10.77.0.5)");

  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(4002);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Forgets the first probe's scan, so the zero count below speaks of the second probe alone.
  a->clear();
  const auto busy = discovery::probe_govee();
  ::close(fd);
  EXPECT_EQ(busy.status, discovery::SourceStatus::needs_action("govee_port_busy"));
  EXPECT_TRUE(busy.devices.empty());
  EXPECT_EQ(a->count("scan"), 0u);
  key_store::set_backend_for_tests(nullptr);
}

}  // namespace
