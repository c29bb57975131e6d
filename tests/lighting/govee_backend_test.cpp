// The Govee backend as the manager sees it: opened with fake lights on the
// LAN and a fake cloud, driven by frames, shut down (or dropped), and the
// exchanges that must not overlap (a selection change, discovery during a
// restore).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/endpoints.hpp"
#include "key_store/key_store.hpp"
#include "lighting/backend.hpp"
#include "lighting/devices.hpp"
#include "lighting/factory.hpp"
#include "lighting/govee_backend.hpp"
#include "lighting/govee_json.hpp"
#include "platform/secret_service.hpp"
#include "support/fake_govee.hpp"
#include "support/govee_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace qm;
using namespace qm::lighting;
using qm::test::FakeGoveeCloud;
using qm::test::FakeGoveeLight;

class GoveeBackendTest : public test::GoveeLanFixture {
 protected:
  void TearDown() override {
    select(std::nullopt);
    GoveeLanFixture::TearDown();
  }
  void select(GoveeSelection selection) {
    auto cell = lock_govee_selection();
    ASSERT_TRUE(cell);
    **cell = std::move(selection);
  }
  void store_key() { ASSERT_TRUE(key_store::set(key_store::GOVEE_API_KEY, "KEY")); }

  std::unique_ptr<govee::GoveeBackend> open() {
    auto b = govee::open_backend();
    return std::unique_ptr<govee::GoveeBackend>(static_cast<govee::GoveeBackend*>(b.release()));
  }
  static void apply(LightingBackend& b, theme::Rgb color, std::span<const Correction> corrections = {}) {
    LightingFrame frame;
    frame.corrections = corrections;
    frame.color = color;
    frame.source = LightingSource::Govee;
    b.apply(frame);
  }
  // The "colorwc" texts a light received, in order.
  static std::vector<std::string> colours(const FakeGoveeLight& light) {
    std::vector<std::string> out;
    for (const auto& d : light.received("colorwc")) out.push_back(dump_json(d.data["color"]));
    return out;
  }

  FakeGoveeCloud cloud{"KEY"};
  test::GoveeCloudScope scope{cloud};
};

TEST_F(GoveeBackendTest, OneLightOnTheLanOneOnlyInTheCloud) {
  const Json lan_status = FakeGoveeLight::typical_status(10, 20, 30);
  auto& lan = add_light(5, "LAN1", lan_status);
  add_light(6, "LAN-unselected");
  // The cloud knows the LAN light too: it stays a LAN light.
  cloud.add_light({.device = "LAN1", .name = "Shelf"});
  cloud.add_light({.device = "CLOUD1", .name = "Hall", .on = false, .brightness = 30, .rgb = 0x445566});
  cloud.add_light({.device = "CLOUD-unselected", .name = "Attic"});
  select(std::vector<std::string>{"LAN1", "CLOUD1"});
  store_key();

  // Through the application's factory.
  auto opened = lighting::open_backend(LightingSource::Govee);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->kind, LightingSource::Govee);
  auto* backend = dynamic_cast<govee::GoveeBackend*>(opened->backend.get());
  ASSERT_TRUE(backend);
  ASSERT_EQ(backend->lan_lights().size(), 1u);
  EXPECT_EQ(backend->lan_lights()[0].device, "LAN1");
  EXPECT_EQ(backend->lan_lights()[0].status, lan_status);
  EXPECT_EQ(backend->cloud_ids(), std::vector<std::string>{"CLOUD1"});
  EXPECT_TRUE(backend->has_cloud_worker());
  EXPECT_FALSE(backend->needs_reopen());
  EXPECT_FALSE(backend->problem());
  ASSERT_TRUE(lan.wait_for("turn", 1));
  EXPECT_EQ(lan.received("turn")[0].text, R"({"msg":{"cmd":"turn","data":{"value":1}}})");
  EXPECT_EQ(lights[1]->count("devStatus"), 0u);  // not selected: never asked
  const auto states = cloud.requests("/device/state");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_NE(states[0].body.find("CLOUD1"), std::string::npos);

  // A frame: the LAN light's datagram at once (with its correction), the
  // cloud light's colour once the worker switched it on and 400 ms passed.
  const Correction half{LightingSource::Govee, "LAN1", 0, {0.5f, 0.5f, 0.5f}};
  apply(*backend, theme::Rgb{200, 100, 50}, std::span(&half, 1));
  ASSERT_TRUE(lan.wait_for("colorwc", 1));
  EXPECT_EQ(lan.received("colorwc")[0].text,
            R"({"msg":{"cmd":"colorwc","data":{"color":{"b":25,"g":50,"r":100},"colorTemInKelvin":0}}})");
  ASSERT_TRUE(cloud.wait_controls(2));
  const auto controls = cloud.controls();
  EXPECT_EQ(controls[0].instance, "powerSwitch");
  EXPECT_EQ(controls[1].instance, "colorRgb");
  EXPECT_EQ(controls[1].value, 0xc86432u);

  shut_down(std::move(opened->backend));
  EXPECT_TRUE(govee::same_json(lan.status(), lan_status));
  const auto light = cloud.light("CLOUD1");
  EXPECT_FALSE(light.on);
  EXPECT_EQ(light.brightness, 30u);
  EXPECT_EQ(light.rgb, 0x445566u);
  for (const auto& c : cloud.controls()) EXPECT_NE(c.device, "LAN1");
}

TEST_F(GoveeBackendTest, WhatOpensForEachSelection) {
  add_light(5, "L1");
  add_light(6, "L2", FakeGoveeLight::typical_status(), [](auto& o) { o.mode = FakeGoveeLight::Status::Silent; });
  cloud.add_light({.device = "C1"});
  cloud.add_light({.device = "C-unknown", .state_known = false});
  store_key();
  struct Case {
    const char* name;
    GoveeSelection selection;
    bool opens;
    std::vector<std::string> lan;
    std::vector<std::string> cloud_ids;
    bool worker;
  };
  const Case cases[] = {
      {"none: every LAN light that answers, no cloud even with a key", std::nullopt, true, {"L1"}, {}, false},
      {"empty: nothing opens", std::vector<std::string>{}, false, {}, {}, false},
      {"a silent LAN light alone", std::vector<std::string>{"L2"}, false, {}, {}, false},
      {"a cloud light whose state does not read", std::vector<std::string>{"C-unknown"}, false, {}, {}, false},
      {"both cloud lights: the unknown one is sent colours the worker ignores",
       std::vector<std::string>{"C-unknown", "C1"}, true, {}, {"C1", "C-unknown"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto asked = cloud.server().request_count();
    select(c.selection);
    auto backend = open();
    ASSERT_EQ(backend != nullptr, c.opens);
    if (!c.selection) EXPECT_EQ(cloud.server().request_count(), asked);
    if (!backend) continue;
    std::vector<std::string> lan;
    for (const auto& l : backend->lan_lights()) lan.push_back(l.device);
    EXPECT_EQ(lan, c.lan);
    EXPECT_EQ(backend->cloud_ids(), c.cloud_ids);
    EXPECT_EQ(backend->has_cloud_worker(), c.worker);
    std::move(*backend).shutdown();
  }
}

TEST_F(GoveeBackendTest, NoKeyNoCloudLights) {
  cloud.add_light({.device = "C1"});
  select(std::vector<std::string>{"C1"});
  EXPECT_FALSE(open());
  EXPECT_EQ(cloud.server().request_count(), 0u);
}

TEST_F(GoveeBackendTest, WithTheLanPortTakenOnlyTheCloudIsDriven) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(ports.reply);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto& lan = add_light(5, "L1");
  cloud.add_light({.device = "C1", .rgb = 0x010203});
  select(std::vector<std::string>{"L1", "C1"});
  store_key();
  auto backend = open();
  ::close(fd);
  ASSERT_TRUE(backend);
  EXPECT_TRUE(backend->lan_lights().empty());
  EXPECT_EQ(backend->cloud_ids(), std::vector<std::string>{"C1"});
  apply(*backend, theme::Rgb{1, 1, 1});
  std::move(*backend).shutdown();
  EXPECT_EQ(lan.received().size(), 0u);
  EXPECT_EQ(cloud.light("C1").rgb, 0x010203u);
}

TEST_F(GoveeBackendTest, ADroppedBackendStillEndsTheCloudWorker) {
  cloud.add_light({.device = "C1", .rgb = 0x0000ff});
  select(std::vector<std::string>{"C1"});
  store_key();
  auto backend = open();
  ASSERT_TRUE(backend);
  apply(*backend, theme::Rgb{255, 0, 0});
  ASSERT_TRUE(cloud.wait_controls(1));
  backend.reset();  // no shutdown
  EXPECT_EQ(cloud.light("C1").rgb, 0x0000ffu);
  const auto before = cloud.server().request_count();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cloud.server().request_count(), before);  // the worker is gone
}

// Linux gives a unicast reply to the newest socket on the port: an open or
// a discovery scan during a restore would take the restore's status
// replies (and an open would save our own colour). The exchange lock keeps
// them apart.
TEST_F(GoveeBackendTest, ANewOpenWaitsForTheRestoreAndSavesTheTrueState) {
  auto& l1 = add_light(5, "M1", FakeGoveeLight::typical_status(1, 2, 3));
  auto& l2 = add_light(6, "M2", FakeGoveeLight::typical_status(4, 5, 6));
  auto first = open();
  ASSERT_TRUE(first);
  apply(*first, theme::Rgb{99, 99, 99});
  ASSERT_TRUE(l1.wait_for("colorwc", 1) && l2.wait_for("colorwc", 1));

  // The selection changes: the removed backend shuts down while the new
  // one opens.
  auto closing = std::async(std::launch::async, [&] { std::move(*first).shutdown(); });
  ASSERT_TRUE(l1.wait_for("colorwc", 2));  // the restore has begun
  auto second = open();
  closing.get();
  ASSERT_TRUE(second);
  ASSERT_EQ(second->lan_lights().size(), 2u);
  EXPECT_TRUE(govee::same_json(second->lan_lights()[0].status, FakeGoveeLight::typical_status(1, 2, 3)));
  EXPECT_TRUE(govee::same_json(second->lan_lights()[1].status, FakeGoveeLight::typical_status(4, 5, 6)));
  // One pass was enough for each light: its one status read of the restore
  // answered.
  EXPECT_EQ(colours(l1).size(), 2u);
  EXPECT_EQ(colours(l2).size(), 2u);
  std::move(*second).shutdown();
  EXPECT_TRUE(govee::same_json(l1.status(), FakeGoveeLight::typical_status(1, 2, 3)));
  EXPECT_TRUE(govee::same_json(l2.status(), FakeGoveeLight::typical_status(4, 5, 6)));
}

TEST_F(GoveeBackendTest, DiscoveryDuringARestoreWaitsItsTurn) {
  auto& l1 = add_light(5, "N1", FakeGoveeLight::typical_status(7, 7, 7));
  auto& l2 = add_light(6, "N2", FakeGoveeLight::typical_status(8, 8, 8));
  auto backend = open();
  ASSERT_TRUE(backend);
  apply(*backend, theme::Rgb{0, 0, 0});
  ASSERT_TRUE(l1.wait_for("colorwc", 1) && l2.wait_for("colorwc", 1));
  auto closing = std::async(std::launch::async, [&] { std::move(*backend).shutdown(); });
  ASSERT_TRUE(l1.wait_for("colorwc", 2));

  // What discovery does: its own socket, a scan, the socket closed.
  govee::ScanResult found;
  {
    const auto lock = govee::lock_exchanges();
    auto socket = govee::open_socket();
    ASSERT_TRUE(socket);
    found = govee::scan(*socket, lock);
  }
  closing.get();
  EXPECT_EQ(found.size(), 2u);
  EXPECT_EQ(l1.count("devStatus"), 2u);  // the open's, and the restore's one pass
  EXPECT_EQ(l2.count("devStatus"), 2u);
  EXPECT_TRUE(govee::same_json(l1.status(), FakeGoveeLight::typical_status(7, 7, 7)));
  EXPECT_TRUE(govee::same_json(l2.status(), FakeGoveeLight::typical_status(8, 8, 8)));
}

}  // namespace
