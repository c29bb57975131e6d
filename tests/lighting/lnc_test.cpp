// The Lighting Node Core on the HID fake: finding it, its fan layout from
// the registry, the exact reports of take control, frames, keep-alive and
// give back, and that no keep-alive falls between a frame's reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lighting/devices.hpp"
#include "lighting/lnc.hpp"
#include "sdk_fakes.hpp"
#include "support/eventually.hpp"
#include "support/fake_hid.hpp"

using namespace qm;
using namespace qm::lighting;
using namespace std::chrono_literals;
using platform::hid::Bus;
using platform::hid::DeviceInfo;
using Report = test::FakeHid::Report;

namespace {

const std::string PATH = "/dev/hidraw7";
// The defaults describe an interface that open_hid accepts; a test changes the usage page to get
// one that must be passed over.
DeviceInfo node_core(std::string path = PATH, std::string serial = "LNC123", std::uint16_t usage_page = 0xFFC0) {
  return DeviceInfo{std::move(path), 0x1B1C, 0x0C1A, usage_page, 1, 0, std::move(serial), Bus::Usb};
}

// A command as the controller receives it: report id 0, the bytes, zeros.
Report command(std::vector<std::uint8_t> bytes) {
  // 65 bytes are the report id and a payload of 64, so the command starts at index 1 and may hold
  // at most 64 bytes.
  Report r(65, 0);
  std::copy(bytes.begin(), bytes.end(), r.begin() + 1);
  return r;
}
const Report TAKE = command({0x38, 0x00, 0x02});
const Report GIVE_BACK = command({0x38, 0x00, 0x01});
const Report COMMIT = command({0x33, 0xFF});

// One colour component for count LEDs from start on, 0 for red, 1 for green and 2 for blue. Five
// header bytes and at most 50 values fit the payload of a command.
Report colours(std::uint8_t start, std::uint8_t count, std::uint8_t component, std::uint8_t value) {
  std::vector<std::uint8_t> b{0x32, 0x00, start, count, component};
  b.insert(b.end(), count, value);
  return command(b);
}

// A frame's reports for LEDs all in one colour: chunks of 50, R, G, B each,
// then the commit.
std::vector<Report> frame_reports(std::size_t leds, Rgb c) {
  // 120 LEDs give chunks at 0, 50 and 100 with 50, 50 and 20 LEDs: nine colour reports and the
  // commit. The start has to fit one byte, which holds up to 300 LEDs, whose last chunk starts at
  // 250. With 0 LEDs only the commit is left.
  std::vector<Report> out;
  for (std::size_t start = 0; start < leds; start += 50) {
    const auto n = static_cast<std::uint8_t>(std::min<std::size_t>(50, leds - start));
    out.push_back(colours(static_cast<std::uint8_t>(start), n, 0, c.r));
    out.push_back(colours(static_cast<std::uint8_t>(start), n, 1, c.g));
    out.push_back(colours(static_cast<std::uint8_t>(start), n, 2, c.b));
  }
  out.push_back(COMMIT);
  return out;
}

std::vector<Report> bytes_of(const std::vector<test::FakeHid::Written>& written) {
  std::vector<Report> out;
  for (const auto& w : written) out.push_back(w.bytes);
  return out;
}

// Replaces the whole list, so devices from an earlier test cannot shape the layout. The lock is
// held only until the return, and the code under test can take it afterwards.
void registry(std::vector<KnownDevice> devices) {
  auto r = lock_known_devices();
  ASSERT_TRUE(r);
  (*r)->devices = std::move(devices);
  (*r)->changed = false;
}

// The first value is the wait for a reply, the second the keep-alive interval. An hour keeps
// commits from slipping in, so a test can compare the written reports exactly.
const lnc::Timing NO_KEEP_ALIVE{std::chrono::milliseconds(15), std::chrono::hours(1)};

// The corrections are passed as a view, so the caller's vector has to live until apply has
// returned.
LightingFrame frame(Rgb c, std::span<const Correction> corrections = {}) {
  return LightingFrame{std::nullopt, corrections, c, LightingSource::Icue};
}

}  // namespace

TEST(LightingNodeCore, FindsTheFirstMatchingInterface) {
  test::FakeHid hid;
  EXPECT_FALSE(lnc::open_hid(hid));
  hid.add(node_core("/dev/hidraw1", "A", 0xFF42));  // another interface of it
  // Here the usage page matches, but the product is 0x0C1B where node_core has 0x0C1A. Either
  // mismatch alone is enough to be passed over.
  hid.add(DeviceInfo{"/dev/hidraw2", 0x1B1C, 0x0C1B, 0xFFC0, 1, 0, "B", Bus::Usb});
  EXPECT_FALSE(lnc::open_hid(hid));
  hid.add(node_core("/dev/hidraw3", "C"));
  hid.add(node_core("/dev/hidraw4", "D"));
  auto opened = lnc::open_hid(hid);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->serial, "C");
  EXPECT_EQ(hid.open_handles("/dev/hidraw3"), 1u);
  // The returned value owns the open handle, so dropping it closes the device.
  opened.reset();
  EXPECT_EQ(hid.open_handles(), 0u);

  // hidraw4 would still match, but a first match that cannot be opened ends the search with
  // nothing.
  hid.fail_open("/dev/hidraw3", platform::hid::ErrorKind::NotAvailable);
  EXPECT_FALSE(lnc::open_hid(hid));
  // Clears the open failure, so the next empty result can only come from the failing enumeration.
  hid.fail_open("/dev/hidraw3", std::nullopt);
  hid.fail_enumerate(true);
  EXPECT_FALSE(lnc::open_hid(hid));
}

TEST(LightingNodeCore, TheFanLayoutComesFromTheRegistry) {
  const KnownDevice one{"Lighting Node Core", "abc", "{id-1}", {16, 16, 8}};
  const KnownDevice two{"LIGHTING NODE CORE", "XYZ", "{id-2}", {8}};
  // A name that only partly overlaps does not count: with this device alone there is no entry, and
  // beside `one` there is still just a single entry.
  const KnownDevice keyboard{"K70 LIGHTING NODE", "XYZ", "{kbd}", {1}};
  struct Case {
    const char* name;
    std::vector<KnownDevice> known;
    std::string serial;
    lnc::Layout layout;
  };
  // The fallback id is "lnc:" followed by the serial, even an empty one, and it comes with no
  // fans.
  const std::vector<Case> cases{
      {"no entry", {keyboard}, "S1", {"lnc:S1", {}}},
      {"one entry, whatever its serial", {keyboard, one}, "other", {"{id-1}", {16, 16, 8}}},
      {"several: the serial, case ignored", {one, two}, "xyz", {"{id-2}", {8}}},
      {"several and no serial: none", {one, two}, "", {"lnc:", {}}},
      {"several and no match", {one, two}, "nope", {"lnc:nope", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    registry(c.known);
    const auto layout = lnc::fans_from_registry(c.serial);
    EXPECT_EQ(layout.id, c.layout.id);
    EXPECT_EQ(layout.fans, c.layout.fans);
  }
}

TEST(LightingNodeCore, FramesAsReportsForEachLayout) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> fans;
    std::size_t leds;
  };
  const Case cases[] = {
      {"no layout: 200 LEDs", {}, 200},
      {"16, 16 and 8: one chunk", {16, 16, 8}, 40},
      {"120 LEDs: chunks at 0, 50, 100", {60, 60}, 120},
      {"fans without LEDs: the commit only", {0, 0}, 0},
      {"beyond 300 LEDs the start would wrap: 300 sent", {100, 100, 100, 100}, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    registry({KnownDevice{"LIGHTING NODE CORE", "S", "{lnc}", c.fans}});
    test::FakeHid hid;
    hid.add(node_core());
    auto backend = lnc::open_backend(hid, NO_KEEP_ALIVE);
    ASSERT_NE(backend, nullptr);
    // Opening sends the take control and nothing else.
    EXPECT_EQ(bytes_of(hid.written(PATH)), std::vector<Report>{TAKE});
    backend->apply(frame(Rgb{10, 20, 30}));
    auto expected = frame_reports(c.leds, Rgb{10, 20, 30});
    expected.insert(expected.begin(), TAKE);
    EXPECT_EQ(bytes_of(hid.written(PATH)), expected);
    // Every command waits at most 15 ms for its reply.
    const auto timeouts = hid.read_timeouts(PATH);
    // One read follows each written command, the take included. For 200 LEDs that is 1 take, 12
    // colour reports and 1 commit, so 14 reads.
    EXPECT_EQ(timeouts.size(), expected.size());
    EXPECT_TRUE(std::ranges::all_of(timeouts, [](auto t) { return t == 15ms; }));
    // The fake has to be alive here, because shutting down still writes the give back to it.
    shut_down(std::move(backend));
  }
}

TEST(LightingNodeCore, EachLedHasItsFansColour) {
  registry({KnownDevice{"LIGHTING NODE CORE", "S", "{lnc}", {2, 3}}});
  test::FakeHid hid;
  hid.add(node_core());
  auto backend = lnc::open_backend(hid, NO_KEEP_ALIVE);
  ASSERT_NE(backend, nullptr);
  // Fans count from 1, so index 2 is the second fan, LEDs 2 to 4. Its gains of 0.5 turn 100, 200,
  // 40 into 50, 100, 20, while the first fan's two LEDs keep the frame's colour.
  const std::vector<Correction> corrections{{LightingSource::Icue, "{lnc}", 2, {0.5f, 0.5f, 0.5f}}};
  backend->apply(frame(Rgb{100, 200, 40}, corrections));
  const auto w = bytes_of(hid.written(PATH));
  // The take, one report for each of the three components, and the commit.
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(w[1], command({0x32, 0x00, 0, 5, 0, 100, 100, 50, 50, 50}));
  EXPECT_EQ(w[2], command({0x32, 0x00, 0, 5, 1, 200, 200, 100, 100, 100}));
  EXPECT_EQ(w[3], command({0x32, 0x00, 0, 5, 2, 40, 40, 20, 20, 20}));
  EXPECT_EQ(w[4], COMMIT);
  shut_down(std::move(backend));
}

TEST(LightingNodeCore, WithoutARegistryEntryTheIdIsTheSerial) {
  registry({});
  test::FakeHid hid;
  hid.add(node_core(PATH, "SER9"));
  auto backend = lnc::open_backend(hid, NO_KEEP_ALIVE);
  ASSERT_NE(backend, nullptr);
  auto& lnc_backend = dynamic_cast<lnc::LncBackend&>(*backend);
  EXPECT_EQ(lnc_backend.id(), "lnc:SER9");
  EXPECT_TRUE(lnc_backend.fans().empty());
  // Index 0 stands for the device as a whole, and the id must equal the fallback id. Gains 0, 1, 1
  // turn 9, 9, 9 into 0, 9, 9 on all 200 LEDs.
  const std::vector<Correction> corrections{{LightingSource::Icue, "lnc:SER9", 0, {0.0f, 1.0f, 1.0f}}};
  backend->apply(frame(Rgb{9, 9, 9}, corrections));
  auto expected = frame_reports(200, Rgb{0, 9, 9});
  expected.insert(expected.begin(), TAKE);
  EXPECT_EQ(bytes_of(hid.written(PATH)), expected);
  shut_down(std::move(backend));
}

TEST(LightingNodeCore, OpenNeedsTakeControlAndLeavesNoHandleOtherwise) {
  registry({});
  test::FakeHid hid;
  EXPECT_EQ(lnc::open_backend(hid), nullptr);
  hid.add(node_core());
  // The device can be opened but the take control cannot be written, so the handle just opened has
  // to be closed again.
  hid.fail_write(PATH, true);
  EXPECT_EQ(lnc::open_backend(hid), nullptr);
  EXPECT_EQ(hid.open_handles(), 0u);
  hid.fail_write(PATH, false);
  hid.unplug(PATH);  // gone: not listed any more
  EXPECT_EQ(lnc::open_backend(hid), nullptr);
  EXPECT_EQ(hid.open_handles(), 0u);
}

TEST(LightingNodeCore, AReplyThatTimesOutStillCounts) {
  test::FakeHid hid;
  hid.add(node_core());
  auto device = hid.open(PATH);
  ASSERT_TRUE(device);
  EXPECT_TRUE(lnc::command(**device, lnc::COMMIT));  // no reply at all: a time-out without data
  // A reply of 17 bytes of 0xAA counts as well: the command succeeds without the reply having the
  // size of a full report.
  hid.push(PATH, Report(17, 0xAA));
  EXPECT_TRUE(lnc::command(**device, lnc::COMMIT));
  hid.fail_write(PATH, true);
  EXPECT_FALSE(lnc::command(**device, lnc::COMMIT));
  // Writing works again, so the next failure comes from the unplugging alone.
  hid.fail_write(PATH, false);
  hid.unplug(PATH);
  EXPECT_FALSE(lnc::command(**device, lnc::COMMIT));
}

TEST(LightingNodeCore, KeepAliveCommitsBetweenFramesOnlyAndStopsAtShutdown) {
  registry({KnownDevice{"LIGHTING NODE CORE", "S", "{lnc}", {120}}});
  test::FakeHid hid;
  hid.add(node_core());
  hid.set_call_delay(200us);  // widens the windows in which a commit could slip in
  auto backend = lnc::open_backend(hid, lnc::Timing{15ms, 1ms});
  ASSERT_NE(backend, nullptr);
  // Four reports before the first frame are the take and at least three keep-alive commits, which
  // proves that the timer runs.
  ASSERT_TRUE(test::eventually([&] { return hid.written(PATH).size() >= 4; }));  // commits alone
  // Blue carries the frame's number, so a lost or reordered frame shows in the reports.
  for (int i = 0; i < 20; ++i) backend->apply(frame(Rgb{1, 2, static_cast<std::uint8_t>(i)}));
  shut_down(std::move(backend));

  const auto w = bytes_of(hid.written(PATH));
  EXPECT_EQ(hid.overlapping_calls(), 0u);
  EXPECT_EQ(hid.open_handles(), 0u);
  ASSERT_GE(w.size(), 2u);
  EXPECT_EQ(w.front(), TAKE);
  // The keep-alive has to stop before the give back is written; a commit after it would be the
  // last report instead.
  EXPECT_EQ(w.back(), GIVE_BACK);
  // Apart from the take and the give back: frames of 9 colour reports and a
  // commit each, with keep-alive commits only between them.
  int frames = 0;
  // Walks the reports between the take and the give back. A commit met at the top of the loop is a
  // keep-alive, since a frame's own commit is skipped together with its nine colour reports.
  for (std::size_t i = 1; i + 1 < w.size();) {
    if (w[i] == COMMIT) {
      ++i;
      continue;
    }
    const auto expected = frame_reports(120, Rgb{1, 2, static_cast<std::uint8_t>(frames)});
    // Keeps the comparison below from running into the give back or past the end.
    ASSERT_LE(i + expected.size(), w.size() - 1) << "frame " << frames;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), w.begin() + static_cast<std::ptrdiff_t>(i)))
        << "frame " << frames << " is not contiguous";
    i += expected.size();
    ++frames;
  }
  EXPECT_EQ(frames, 20);
}

TEST(LightingNodeCore, NeedsReopenWhileIcueRuns) {
  registry({});
  test::FakeHid hid;
  hid.add(node_core());
  test::IcueProcesses processes(false);
  auto backend = lnc::open_backend(hid, NO_KEEP_ALIVE);
  ASSERT_NE(backend, nullptr);
  EXPECT_FALSE(backend->needs_reopen());
  processes.set_running(true);
  EXPECT_TRUE(backend->needs_reopen());
  shut_down(std::move(backend));
  // The give back is sent even though iCUE is running by now.
  EXPECT_EQ(bytes_of(hid.written(PATH)).back(), GIVE_BACK);
  EXPECT_EQ(hid.open_handles(), 0u);
}

TEST(LightingNodeCore, AnUnpluggedControllerFailsSilentlyUntilShutdown) {
  registry({});
  test::FakeHid hid;
  hid.add(node_core());
  auto backend = lnc::open_backend(hid, lnc::Timing{15ms, 1ms});
  ASSERT_NE(backend, nullptr);
  hid.unplug(PATH);
  backend->apply(frame(Rgb{5, 5, 5}));
  // Gives the 1 ms keep-alive several chances to meet the missing device before the shutdown.
  std::this_thread::sleep_for(5ms);
  shut_down(std::move(backend));
  EXPECT_EQ(hid.open_handles(), 0u);
}
