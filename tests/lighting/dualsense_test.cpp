// The DualSense light bar backend on the HID fake: the report each wired
// controller gets, which controllers are driven, shutdown's blue, and that
// no handle outlives the backend.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lighting/backend.hpp"
#include "lighting/dualsense.hpp"
#include "lighting/factory.hpp"
#include "platform/hid.hpp"
#include "support/fake_hid.hpp"

using namespace qm;
using namespace qm::lighting;
using platform::hid::Bus;
using platform::hid::DeviceInfo;
using platform::hid::ErrorKind;
using Report = test::FakeHid::Report;

namespace {

// Shared by the frames, the corrections and the targets below, so that they all name the same
// source.
constexpr auto DS = LightingSource::Dualsense;

// The path doubles as the controller's id in corrections, targets and controllers(). The 1 and 5
// after the product matter: the ordering test lists a device with the same ids but 0xFF00 and 1 in
// their place, and it is not driven.
DeviceInfo wired(std::string path, std::uint16_t product = 0x0CE6) {
  return DeviceInfo{std::move(path), 0x054C, product, 1, 5, 3, "serial", Bus::Usb};
}
// Has the same vendor and product as the default wired device, so a backend that matched on those
// two alone would open it.
DeviceInfo bluetooth(std::string path) { return DeviceInfo{std::move(path), 0x054C, 0x0CE6, 1, 5, -1, "", Bus::Bluetooth}; }

// The light bar report as the controller expects it, written out byte by byte.
Report light_bar(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Reports are compared whole, so the length of 63 and each byte left at zero are part of the
  // expectation, not just the bytes set below.
  Report bytes(63, 0);
  bytes[0] = 0x02;
  bytes[2] = 0x04;
  bytes[45] = r;
  bytes[46] = g;
  bytes[47] = b;
  return bytes;
}

// Returns the whole history of writes to the path. Comparing the full vector therefore also checks
// the number of writes, while back() looks at the latest one only.
std::vector<Report> reports(const test::FakeHid& hid, const std::string& path) {
  std::vector<Report> out;
  for (auto& w : hid.written(path)) out.push_back(w.bytes);
  return out;
}

// The frame holds spans, not copies, so the vectors passed in must outlive the apply() call that
// uses it. Without a list in only, each controller is lit; with one, those not listed get black.
LightingFrame frame(Rgb c, std::span<const Correction> corrections = {},
                    std::optional<std::span<const Target>> only = std::nullopt) {
  return LightingFrame{.only = only, .corrections = corrections, .color = c, .source = DS};
}

std::unique_ptr<LightingBackend> open(test::FakeHid& hid) { return dualsense::open_backend(hid); }

}  // namespace

TEST(DualSense, EachWiredControllerGetsTheReportOfItsOwnColour) {
  test::FakeHid hid;
  hid.add(wired("/dev/hidraw1"));
  hid.add(wired("/dev/hidraw2", 0x0DF2));
  hid.add(wired("/dev/hidraw3", 0x0E5F));
  auto backend = open(hid);
  ASSERT_NE(backend, nullptr);

  // Controllers 1 and 3 are calibrated on their own; controller 2 has a
  // correction of another source under its id, which is not its own.
  const std::vector<Correction> corrections{
      {DS, "/dev/hidraw1", 0, {1.0f, 0.5f, 0.0f}},
      {LightingSource::Icue, "/dev/hidraw2", 0, {0.0f, 0.0f, 0.0f}},
      {DS, "/dev/hidraw3", 0, {0.5f, 1.0f, 1.5f}},
  };
  // Factors apply per channel: controller 1 gets 200*1, 100*0.5 and 180*0, so 200, 50, 0. On
  // controller 3, 180*1.5 is 270 and is capped at 255.
  backend->apply(frame({200, 100, 180}, corrections));
  EXPECT_EQ(reports(hid, "/dev/hidraw1"), (std::vector<Report>{light_bar(200, 50, 0)}));
  // A lookup by id alone would pick up the all-zero Icue correction and turn this one black.
  EXPECT_EQ(reports(hid, "/dev/hidraw2"), (std::vector<Report>{light_bar(200, 100, 180)}));
  EXPECT_EQ(reports(hid, "/dev/hidraw3"), (std::vector<Report>{light_bar(100, 100, 255)}));

  // A calibration view lighting controller 2 alone: the others go dark.
  const std::vector<Target> only{{DS, "/dev/hidraw2", 0}};
  // No corrections this time, so the lit controller shows the raw colour. Dark means that a black
  // report is written; a controller merely left out would keep its earlier colour.
  backend->apply(frame({10, 20, 30}, {}, only));
  EXPECT_EQ(reports(hid, "/dev/hidraw1").back(), light_bar(0, 0, 0));
  EXPECT_EQ(reports(hid, "/dev/hidraw2").back(), light_bar(10, 20, 30));
  EXPECT_EQ(reports(hid, "/dev/hidraw3").back(), light_bar(0, 0, 0));

  // The reference form of the cast throws on a wrong type. It refers into the backend, so it must
  // not be used after the backend is moved into shut_down.
  auto& ds = dynamic_cast<dualsense::DualSenseBackend&>(*backend);
  ASSERT_EQ(ds.controllers().size(), 3u);
  EXPECT_EQ(ds.controllers()[0].id, "/dev/hidraw1");
  EXPECT_EQ(ds.controllers()[2].id, "/dev/hidraw3");
  shut_down(std::move(backend));
  EXPECT_EQ(hid.open_handles(), 0u);
}

TEST(DualSense, OnlyWiredDualSensesAreDrivenInTheOrderOfTheList) {
  test::FakeHid hid;
  hid.add(bluetooth("/dev/hidraw0"));
  hid.add(DeviceInfo{"/dev/hidraw1", 0x054C, 0x09CC, 1, 5, 3, "", Bus::Usb});       // a DualShock 4
  hid.add(DeviceInfo{"/dev/hidraw2", 0x054C, 0x0CE6, 0xFF00, 1, 3, "", Bus::Usb});  // a vendor collection
  // Listed 4 before 3 on purpose: sorting by path would swap them and fail the checks below.
  hid.add(wired("/dev/hidraw4"));
  hid.add(wired("/dev/hidraw3"));
  auto backend = open(hid);
  ASSERT_NE(backend, nullptr);
  // Counts opens, not writes: the other devices must be ruled out from the listing alone, without
  // being opened first.
  for (const char* other : {"/dev/hidraw0", "/dev/hidraw1", "/dev/hidraw2"}) EXPECT_EQ(hid.opens(other), 0u) << other;
  const auto& controllers = dynamic_cast<dualsense::DualSenseBackend&>(*backend).controllers();
  ASSERT_EQ(controllers.size(), 2u);
  EXPECT_EQ(controllers[0].id, "/dev/hidraw4");
  EXPECT_EQ(controllers[1].id, "/dev/hidraw3");
  backend->apply(frame({1, 2, 3}));
  EXPECT_TRUE(hid.written("/dev/hidraw0").empty());
  EXPECT_EQ(reports(hid, "/dev/hidraw3"), (std::vector<Report>{light_bar(1, 2, 3)}));
  shut_down(std::move(backend));

  // Controllers over Bluetooth only: no backend, nothing opened.
  test::FakeHid wireless;
  wireless.add(bluetooth("/dev/hidraw7"));
  wireless.add(bluetooth("/dev/hidraw8"));
  EXPECT_EQ(open(wireless), nullptr);
  EXPECT_EQ(wireless.opens("/dev/hidraw7") + wireless.opens("/dev/hidraw8"), 0u);
}

TEST(DualSense, AControllerThatFailsToOpenIsSkipped) {
  test::FakeHid hid;
  hid.add(wired("/dev/hidraw1"));
  hid.add(wired("/dev/hidraw2"));
  hid.add(wired("/dev/hidraw3"));
  hid.fail_open("/dev/hidraw1", ErrorKind::NotAvailable);  // no access to the node
  hid.fail_open("/dev/hidraw2", ErrorKind::Failed);
  auto backend = open(hid);
  ASSERT_NE(backend, nullptr);
  // The two failing controllers come first in the list, so this also shows that a failed open does
  // not end the loop before the third.
  backend->apply(frame({9, 9, 9}));
  EXPECT_TRUE(hid.written("/dev/hidraw1").empty());
  EXPECT_TRUE(hid.written("/dev/hidraw2").empty());
  EXPECT_EQ(reports(hid, "/dev/hidraw3"), (std::vector<Report>{light_bar(9, 9, 9)}));
  shut_down(std::move(backend));

  // None opens, or the listing fails: no backend, no handle left open.
  hid.fail_open("/dev/hidraw3", ErrorKind::Failed);
  // The failures set for the first two still hold, so now all three opens fail and the result is
  // null instead of a backend with no controllers.
  EXPECT_EQ(open(hid), nullptr);
  EXPECT_EQ(hid.open_handles(), 0u);
  // Clears the failure for the third controller, so that the null below can only come from the
  // failed listing.
  hid.fail_open("/dev/hidraw3", std::nullopt);
  hid.fail_enumerate(true);
  // The counter includes the opens made earlier in this test, so it is compared with its value
  // here and not with zero.
  const auto opens_before = hid.opens("/dev/hidraw3");
  EXPECT_EQ(open(hid), nullptr);
  EXPECT_EQ(hid.opens("/dev/hidraw3"), opens_before);
  EXPECT_EQ(hid.open_handles(), 0u);
}

TEST(DualSense, ShutdownLeavesEveryLightBarBlueAndClosesEveryHandle) {
  test::FakeHid hid;
  hid.add(wired("/dev/hidraw1"));
  hid.add(wired("/dev/hidraw2"));
  hid.add(wired("/dev/hidraw3"));
  auto backend = open(hid);
  ASSERT_NE(backend, nullptr);
  EXPECT_EQ(hid.open_handles(), 3u);
  backend->apply(frame({255, 0, 0}));
  // One controller refuses writes, one is unplugged: both fail unseen, and
  // the others are still served.
  hid.fail_write("/dev/hidraw1", true);
  hid.unplug("/dev/hidraw2");
  // The refused write comes first in the list and the unplugged controller second, so an early
  // return on either error would leave the third one red.
  backend->apply(frame({0, 255, 0}));
  EXPECT_EQ(reports(hid, "/dev/hidraw3").back(), light_bar(0, 255, 0));
  // Writes work again before shutdown. The blue expected below shows that a refused write does not
  // make the backend give up the controller for good.
  hid.fail_write("/dev/hidraw1", false);
  shut_down(std::move(backend));
  EXPECT_EQ(reports(hid, "/dev/hidraw1").back(), light_bar(0, 0, 255));
  EXPECT_EQ(reports(hid, "/dev/hidraw3").back(), light_bar(0, 0, 255));
  // Covers the unplugged controller too: its last report is not checked, but its handle must be
  // closed like the others.
  EXPECT_EQ(hid.open_handles(), 0u);
  EXPECT_EQ(hid.overlapping_calls(), 0u);
}

TEST(DualSense, ABackendDroppedWithoutItsShutdownStillClosesItsHandles) {
  test::FakeHid hid;
  hid.add(wired("/dev/hidraw1"));
  auto backend = open(hid);
  ASSERT_NE(backend, nullptr);
  // Runs the destructor alone. Handles close, but no report is written, so the final blue belongs
  // to shut_down and not to destruction.
  backend.reset();
  EXPECT_EQ(hid.open_handles(), 0u);
  EXPECT_TRUE(hid.written("/dev/hidraw1").empty());
}

TEST(DualSense, TheFactoryDeliversItAsTheDualsenseKind) {
  test::FakeHid hid;
  hid.add(wired("/dev/hidraw1"));
  Families families;
  // The lambda captures the fake by reference, so hid has to outlive both families and the backend
  // opened through them.
  families.dualsense = [&] { return dualsense::open_backend(hid); };
  auto opened = open_backend(DS, families);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->kind, DS);
  // The pointer form of the cast gives null on a wrong type, so a mismatch fails this check
  // without throwing.
  EXPECT_NE(dynamic_cast<dualsense::DualSenseBackend*>(opened->backend.get()), nullptr);
  shut_down(std::move(opened->backend));
  EXPECT_EQ(hid.open_handles(), 0u);
}
