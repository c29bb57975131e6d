// The Aura USB controller on the HID fake: its zones from the configuration
// table, the exact reports of the open, the set-up and the colours, and its
// shutdown: control back to the Aura SDK (the fake automation layer) or the
// board's rest colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lighting/aura_usb.hpp"
#include "lighting/devices.hpp"
#include "sdk_fakes.hpp"
#include "support/fake_hid.hpp"

using namespace qm;
using namespace qm::lighting;
using platform::hid::Bus;
using platform::hid::DeviceInfo;
using Report = test::FakeHid::Report;
using aura_usb::AuraZone;

namespace {

// Feeds the board controller code scripted HID replies and compares each report it writes in full.
// A fake board answers the 0xB0 request with a configuration table; the code turns that into
// zones, sends a set-up report for each and then colour reports per frame. Shutdown first tries to
// hand control to the Aura SDK and writes the rest colour if that fails, so tests that shut a
// backend down create the SDK fake first. The rest colour and the iCUE flag are shared by the
// whole process, and tests that change them put them back.
const std::string PATH = "/dev/hidraw3";
// The defaults describe the interface the code opens. The usage page picks it out: the same ids
// with 0xFF00 are passed over.
DeviceInfo board(std::string path = PATH, std::uint16_t usage_page = 0xFF72) {
  return DeviceInfo{std::move(path), 0x0B05, 0x19AF, usage_page, 1, 2, "", Bus::Usb};
}

// A report is the id 0xEC and 64 bytes, filled up with zeros. `bytes` starts after the id and may
// hold at most 64, as the copy is not bounded.
Report report(std::vector<std::uint8_t> bytes) {
  Report r(65, 0);
  r[0] = 0xEC;
  std::copy(bytes.begin(), bytes.end(), r.begin() + 1);
  return r;
}

// A configuration reply: 0xEC 0x30, two bytes, then the 60-byte table.
Report config_reply(std::uint8_t board_leds, std::vector<std::uint8_t> headers) {
  Report r(65, 0);
  r[0] = 0xEC;
  r[1] = 0x30;
  // The table starts at byte 4 of the report; its byte 2 is the number of headers, which may be
  // larger than the number that fits.
  r[4 + 2] = static_cast<std::uint8_t>(headers.size());
  // Header h has its LED count at table byte 6 + 6h. The ninth, h = 8, is at 54; a tenth would be
  // at 60, past the table, and is not stored.
  for (std::size_t h = 0; h < headers.size() && 6 + 6 * h < 60; ++h) r[4 + 6 + 6 * h] = headers[h];
  // Table byte 0x1B is 27, between the header counts at 24 and 30, so neither overwrites the
  // other.
  r[4 + 0x1B] = board_leds;
  return r;
}

std::vector<Report> bytes_of(const std::vector<test::FakeHid::Written>& written) {
  std::vector<Report> out;
  for (const auto& w : written) out.push_back(w.bytes);
  return out;
}

// Four bytes of head and three per LED: 20 LEDs make 4 + 60 = 64, exactly what a report holds,
// which is why longer zones are split.
Report colours(std::uint8_t channel, std::uint8_t start, std::uint8_t count, Rgb c) {
  std::vector<std::uint8_t> b{0x40, channel, start, count};
  for (int i = 0; i < count; ++i) b.insert(b.end(), {c.r, c.g, c.b});
  return report(b);
}

// Returns void because ASSERT_TRUE requires it; a failure leaves this helper but not the calling
// test.
void set_rest(Rgb c) {
  auto rest = lock_board_rest();
  ASSERT_TRUE(rest);
  **rest = c;
}

// The automation layer with the Aura SDK behind it.
struct AuraSdk {
  test::FakeSdk sdk{"libquillmarsh-automation.so"};
  AuraSdk() { sdk.fn<void()>("qm_fake_aura_reset")(); }
  void fail(const char* what) { sdk.fn<void(const char*)>("qm_fake_aura_fail")(what); }
  std::vector<std::string> calls() { return test::lines(sdk.log("qm_fake_aura_log", true)); }
  bool called_here() { return sdk.fn<int()>("qm_fake_aura_called_from_this_thread")() != 0; }
};

}  // namespace

TEST(AuraUsbZones, FromTheConfigurationTable) {
  struct Case {
    const char* name;
    std::uint8_t board_leds;
    std::vector<std::uint8_t> headers;
    // Each zone is its LED count, the channel used in the set-up report and the channel used in
    // colour reports.
    std::vector<AuraZone> zones;
  };
  // Board LEDs take set-up channel 0 and colour channel 4 and push the headers' set-up channels up
  // by one. With 8 board LEDs and headers {0, 12, 3}, the second header becomes {12, 2, 1}: its
  // place is kept although the empty one before it gives no zone.
  const Case cases[] = {
      {"headers of 60 and 0, no board LEDs", 0, {60, 0}, {{60, 0, 0}}},
      {"5 board LEDs and a header of 30", 5, {30}, {{5, 0, 4}, {30, 1, 0}}},
      {"a header without LEDs keeps its channel", 8, {0, 12, 3}, {{8, 0, 4}, {12, 2, 1}, {3, 3, 2}}},
      {"at most nine headers", 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {{1, 0, 0}, {1, 1, 1}, {1, 2, 2}, {1, 3, 3},
                                                                   {1, 4, 4}, {1, 5, 5}, {1, 6, 6}, {1, 7, 7},
                                                                   {1, 8, 8}}},
      {"nothing", 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Report r = config_reply(c.board_leds, c.headers);
    aura_usb::ConfigTable table{};
    std::copy_n(r.begin() + 4, 60, table.begin());
    EXPECT_EQ(aura_usb::zones_from_table(table), c.zones);
  }
}

TEST(AuraUsb, OpensOnTheConfigurationReplyAndSetsUp) {
  test::FakeHid hid;
  hid.add(board("/dev/hidraw1", 0xFF00));  // the vendor's other interface
  hid.add(board());
  hid.respond(PATH, [](const Report& written) -> std::vector<Report> {
    // Byte 1 is the command; only the configuration request is answered, so later writes leave no
    // stray replies to read.
    if (written[1] != 0xB0) return {};
    Report other(65, 0);
    other[0] = 0xEC;
    other[1] = 0x31;
    return {other, config_reply(5, {30})};  // one report of another kind first
  });
  auto backend = aura_usb::open_backend(hid);
  ASSERT_NE(backend, nullptr);
  EXPECT_EQ(dynamic_cast<aura_usb::AuraUsbBackend&>(*backend).zones(),
            (std::vector<AuraZone>{{5, 0, 4}, {30, 1, 0}}));
  // The request, one general set-up report, then a 0x35 report for each zone with its set-up
  // channel, 0 and 1.
  EXPECT_EQ(bytes_of(hid.written(PATH)),
            (std::vector<Report>{report({0xB0}), report({0x52, 0x53, 0x00, 0x01}), report({0x35, 0, 0, 0, 0xFF}),
                                 report({0x35, 1, 0, 0, 0xFF})}));
  const auto timeouts = hid.read_timeouts(PATH);
  // Two reads: the first report is of another kind and is skipped, the second is the table.
  ASSERT_EQ(timeouts.size(), 2u);
  EXPECT_EQ(timeouts[0], std::chrono::milliseconds(500));
  EXPECT_EQ(hid.opens("/dev/hidraw1"), 0u);
  AuraSdk sdk;
  shut_down(std::move(backend));
}

TEST(AuraUsb, WhatKeepsTheControllerFromOpening) {
  struct Case {
    const char* name;
    std::vector<Report> replies;
    bool opens;
  };
  Report foreign(65, 0);
  foreign[0] = 0xEC;
  foreign[1] = 0x22;
  // Four reads are the limit. With four foreign replies the valid table behind them is never
  // reached; with three it is the fourth read and still counts.
  const Case cases[] = {
      {"no reply", {}, false},
      {"four replies of another kind", {foreign, foreign, foreign, foreign, config_reply(5, {})}, false},
      {"three of another kind, then the table", {foreign, foreign, foreign, config_reply(5, {})}, true},
      {"a table without zones", {config_reply(0, {0, 0})}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeHid hid;
    hid.add(board());
    hid.respond(PATH, [&](const Report& w) { return w[1] == 0xB0 ? c.replies : std::vector<Report>{}; });
    auto controller = aura_usb::open(hid);
    EXPECT_EQ(controller.has_value(), c.opens);
    controller.reset();
    // Holds for both outcomes: a failed open must close its own handle, and a successful one
    // closes it when the controller is destroyed.
    EXPECT_EQ(hid.open_handles(), 0u);
  }
  test::FakeHid refused;
  refused.add(board());
  // With the request itself refused, the open fails and must not leave the handle behind.
  refused.fail_write(PATH, true);
  EXPECT_FALSE(aura_usb::open(refused));
  EXPECT_EQ(refused.open_handles(), 0u);
  test::FakeHid none;
  EXPECT_FALSE(aura_usb::open(none));
}

TEST(AuraUsb, AShortReplyReadsZerosWhereBytesAreMissing) {
  test::FakeHid hid;
  hid.add(board());
  Report full = config_reply(7, {10});
  // Cut before the board's count (byte 0x1B of the table): only the header.
  const Report short_reply(full.begin(), full.begin() + 20);
  hid.respond(PATH, [&](const Report& w) { return w[1] == 0xB0 ? std::vector<Report>{short_reply} : std::vector<Report>{}; });
  auto controller = aura_usb::open(hid);
  ASSERT_TRUE(controller);
  // The board count reads as 0, so the header moves to set-up channel 0. The full reply would have
  // given {7, 0, 4} and {10, 1, 0}.
  EXPECT_EQ(controller->zones, (std::vector<AuraZone>{{10, 0, 0}}));
}

TEST(AuraUsb, LeftAloneWhileIcueHasTheBoard) {
  test::FakeHid hid;
  hid.add(board());
  hid.respond(PATH, [](const Report&) { return std::vector<Report>{config_reply(5, {})}; });
  test::IcueProcesses processes(true);
  // Both conditions are needed to stay away, the running process and this flag. The two opens
  // below each switch one of them off.
  icue::controls_board.store(true);
  EXPECT_FALSE(aura_usb::open(hid));
  // The check comes before the device is opened, not after.
  EXPECT_EQ(hid.opens(PATH), 0u);
  processes.set_running(false);
  EXPECT_TRUE(aura_usb::open(hid));
  processes.set_running(true);
  icue::controls_board.store(false);
  EXPECT_TRUE(aura_usb::open(hid));
}

TEST(AuraUsb, ColourReportsOfTwentyLedsTheLastMarked) {
  test::FakeHid hid;
  hid.add(board());
  // Opened directly and not through the backend, so the log holds colour reports and no set-up.
  auto device = hid.open(PATH);
  ASSERT_TRUE(device);
  const std::vector<AuraZone> zones{{5, 0, 4}, {60, 1, 0}, {21, 2, 1}};
  aura_usb::write_colours(**device, zones, Rgb{1, 2, 3});
  const Rgb c{1, 2, 3};
  // The last report of each zone has 0x80 added to its channel: 0x84 for the board. 60 LEDs go out
  // from 0, 20 and 40, with only the third marked; 21 LEDs leave a second report of one.
  EXPECT_EQ(bytes_of(hid.written(PATH)),
            (std::vector<Report>{colours(0x84, 0, 5, c), colours(0x00, 0, 20, c), colours(0x00, 20, 20, c),
                                 colours(0x80, 40, 20, c), colours(0x01, 0, 20, c), colours(0x81, 20, 1, c)}));
}

TEST(AuraUsb, FramesShowTheBoardsTarget) {
  test::FakeHid hid;
  hid.add(board());
  hid.respond(PATH, [](const Report& w) { return w[1] == 0xB0 ? std::vector<Report>{config_reply(3, {})} : std::vector<Report>{}; });
  auto backend = aura_usb::open_backend(hid);
  ASSERT_NE(backend, nullptr);
  const std::size_t before = hid.written(PATH).size();
  // The "gpu0" entry would turn the board black if it were matched by source alone. "board" gives
  // 100 x 2.0 = 200, 100 x 1.0 = 100 and 100 x 0.5 = 50.
  const std::vector<Correction> corrections{{LightingSource::Aura, "gpu0", 0, {0.0f, 0.0f, 0.0f}},
                                            {LightingSource::Aura, "board", 0, {2.0f, 1.0f, 0.5f}}};
  backend->apply(LightingFrame{std::nullopt, corrections, Rgb{100, 100, 100}, LightingSource::Aura});
  const auto w = bytes_of(hid.written(PATH));
  ASSERT_EQ(w.size(), before + 1);
  EXPECT_EQ(w.back(), colours(0x84, 0, 3, Rgb{200, 100, 50}));
  AuraSdk sdk;
  shut_down(std::move(backend));
}

TEST(AuraUsbShutdown, ControlGoesBackToTheSdkOrTheBoardRests) {
  struct Case {
    const char* name;
    const char* failing;  // nullptr: the SDK takes control back
    std::optional<Rgb> rest;
    std::vector<std::string> calls;
    // The colour the board itself must be sent; nullopt means not a single report, since the SDK
    // has control again.
    std::optional<Rgb> written;
  };
  const Case cases[] = {
      {"the SDK takes it back", nullptr, Rgb{9, 9, 9},
       {"create aura.sdk.1", "SwitchMode how=1 ()", "ReleaseControl how=1 (i0)"}, std::nullopt},
      {"the SDK not registered: black without a rest colour", "create", std::nullopt, {"create aura.sdk.1"}, Rgb{0, 0, 0}},
      {"SwitchMode refused: the rest colour", "SwitchMode", Rgb{0x10, 0x20, 0x30},
       {"create aura.sdk.1", "SwitchMode how=1 ()"}, Rgb{0x10, 0x20, 0x30}},
      {"ReleaseControl refused", "ReleaseControl", Rgb{1, 2, 3},
       {"create aura.sdk.1", "SwitchMode how=1 ()", "ReleaseControl how=1 (i0)"}, Rgb{1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the shutdown, which reads it. A row without a rest colour sets black.
    set_rest(c.rest.value_or(Rgb{}));
    test::FakeHid hid;
    hid.add(board());
    hid.respond(PATH, [](const Report& w) { return w[1] == 0xB0 ? std::vector<Report>{config_reply(2, {})} : std::vector<Report>{}; });
    auto backend = aura_usb::open_backend(hid);
    ASSERT_NE(backend, nullptr);
    AuraSdk sdk;
    if (c.failing) sdk.fail(c.failing);
    // Counted after the open, so the request and set-up reports are not taken for part of the
    // shutdown.
    const std::size_t before = hid.written(PATH).size();
    shut_down(std::move(backend));
    EXPECT_EQ(sdk.calls(), c.calls);
    EXPECT_FALSE(sdk.called_here());  // only from the release's own thread
    const auto w = bytes_of(hid.written(PATH));
    if (c.written)
      EXPECT_EQ(std::vector<Report>(w.begin() + static_cast<std::ptrdiff_t>(before), w.end()),
                std::vector<Report>{colours(0x84, 0, 2, *c.written)});
    else
      EXPECT_EQ(w.size(), before);
    EXPECT_EQ(hid.open_handles(), 0u);
  }
  // The rest colour outlives the test; back to black for whatever runs next in this process.
  set_rest(Rgb{});
}
