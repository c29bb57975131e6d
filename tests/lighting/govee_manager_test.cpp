// The Govee backend from the application's factory under the real lighting
// manager, the Govee kind asking that a removed backend's shutdown end
// before its successor opens:
// a change of the light selection restores every light before the new
// backend reads their state, so every light ends as it began.
#include <gtest/gtest.h>

#include "lighting/factory.hpp"
#include "lighting/govee_json.hpp"
#include "lighting/manager_rig.hpp"
#include "support/govee_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace qm;
using qm::test::FakeGoveeLight;

class GoveeWithTheManager : public test::GoveeLanFixture {};

TEST_F(GoveeWithTheManager, ASelectionChangeRestoresBeforeTheNextOpen) {
  const Json first = FakeGoveeLight::typical_status(1, 2, 3);
  const Json second = FakeGoveeLight::typical_status(4, 5, 6);
  auto& l1 = add_light(5, "L1", first);
  auto& l2 = add_light(6, "L2", second);

  test::Rig rig;
  rig.sources(R"(["govee"])");
  rig.set("lighting_govee_lights", R"(["L1","L2"])");
  auto env = rig.environment();
  env.factory = lighting::backend_factory();  // the application's, Govee's shutdown before its next open
  rig.manager = std::make_unique<lighting::manager::Manager>(env, rig.state, rig.threads);

  // A preview opens the output (on the manager's thread) and drives both lights.
  rig.turn(lighting::LightingMsg::Preview{test::theme_of(lighting::Effect::Static, {"#ff0000"})});
  ASSERT_EQ(rig.status().sources, std::vector{lighting::LightingSource::Govee});
  ASSERT_TRUE(l1.wait_for("colorwc", 1) && l2.wait_for("colorwc", 1));
  EXPECT_EQ(l1.status()["color"], Json::parse(R"({"b":0,"g":0,"r":255})"));

  // The selection loses L2: the backend is replaced.
  rig.set("lighting_govee_lights", R"(["L1"])");
  rig.reload();
  rig.take_delivery();
  ASSERT_EQ(rig.status().sources, std::vector{lighting::LightingSource::Govee});
  // The old backend restored both lights in one pass each before the new
  // one scanned: its status read was answered.
  EXPECT_TRUE(lighting::govee::same_json(l2.status(), second));
  EXPECT_EQ(l2.count("devStatus"), 2u);  // the first open's, the restore's
  EXPECT_EQ(l1.count("devStatus"), 3u);  // and the second open's
  rig.advance(200ms);
  rig.turn();
  ASSERT_TRUE(l1.wait_for("colorwc", 3));
  EXPECT_EQ(l2.count("colorwc"), 2u);  // not driven any more

  rig.manager->shut_down();
  EXPECT_TRUE(lighting::govee::same_json(l1.status(), first));
  EXPECT_TRUE(lighting::govee::same_json(l2.status(), second));
}

}  // namespace
