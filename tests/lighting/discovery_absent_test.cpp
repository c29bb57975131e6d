// Discovery on a machine without any lighting source: no vendor SDK on the
// run path, no iCUE, no HID device, no Govee light on the (loopback) LAN,
// no Govee key.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lighting/discovery.hpp"
#include "sdk_fakes.hpp"
#include "support/fake_hid.hpp"
#include "support/govee_fixture.hpp"

using namespace qm;
using namespace qm::lighting;
using namespace qm::lighting::discovery;
using namespace std::chrono_literals;

class NothingToDiscover : public test::GoveeLanFixture {};

TEST_F(NothingToDiscover, FiveReportsInSourceOrderAndEmptyGoveeLists) {
  config.scan_wait = 100ms;
  govee::set_lan_config(config);
  test::in_child([] {
    unsetenv("ICUE_SDK_DLL");
    test::IcueProcesses none(false);
    test::FakeHid hid;
    test::FakeGoveeCloud cloud;
    test::GoveeCloudScope scope{cloud};
    Reach reach;
    reach.hid = &hid;
    const auto r = probe_all(probes(reach));
    EXPECT_TRUE(r.supported);
    const std::vector<SourceReport> expected{
        {LightingSource::Icue, SourceStatus::not_installed(), {}},
        {LightingSource::Aura, SourceStatus::not_installed(), {}},
        {LightingSource::Chroma, SourceStatus::not_installed(), {}},
        {LightingSource::Govee, SourceStatus::needs_action("govee_no_lan_devices"), {}},
        {LightingSource::Dualsense, SourceStatus::not_installed(), {}},
    };
    EXPECT_EQ(r.sources, expected);
    EXPECT_TRUE(r.govee_groups.empty());
    EXPECT_TRUE(r.govee_lan.empty());
    EXPECT_FALSE(r.govee_key);
    EXPECT_EQ(cloud.server().request_count(), 0u);
  });
}
