// The HID fake that the device tests script, held to what they rely on: each
// handle's own copy of the input, replies to written reports, the injected
// failures, and the check that a handle is used by one thread at a time.
#include <gtest/gtest.h>

#include <array>
#include <barrier>
#include <chrono>
#include <thread>

#include "support/fake_hid.hpp"
#include "support/virtual_clock.hpp"

using namespace qm;
using namespace std::chrono_literals;
using platform::hid::Bus;
using platform::hid::ErrorKind;
using Report = test::FakeHid::Report;

namespace {

constexpr const char* PAD = "/dev/hidraw1";
constexpr const char* LNC = "/dev/hidraw2";

// Returns 0 for a time-out and for a failed read alike, but a failed read also fails the test.
std::size_t read(platform::hid::Device& d, std::array<std::uint8_t, 64>& buf, std::chrono::milliseconds t = 0ms) {
  auto n = d.read(buf, t);
  EXPECT_TRUE(n.has_value());
  return n.value_or(0);
}

}  // namespace

TEST(FakeHid, ListsOpensAndDeliversInputToEveryHandle) {
  test::VirtualClock clock;
  // The fake takes its time from the virtual clock, so the waits below need no real time.
  test::FakeHid hid(clock.now_fn());
  const platform::hid::DeviceInfo pad{PAD, 0x054C, 0x0CE6, 1, 5, 3, "a0:b1", Bus::Usb};
  hid.add(pad);
  hid.add({LNC, 0x1B1C, 0x0C1A, 0xFFC0, 1, 0, "LNC-1", Bus::Usb});
  EXPECT_EQ(hid.enumerate()->size(), 2u);
  // A product id of 0 matches any product of the vendor; a product that isn't there gives an empty
  // list, not an error.
  EXPECT_EQ(*hid.enumerate(0x054C, 0), std::vector<platform::hid::DeviceInfo>{pad});
  EXPECT_TRUE(hid.enumerate(0x054C, 0x09CC)->empty());

  hid.push(PAD, {0x01, 0xAA});  // waits for the first handle
  auto a = hid.open(PAD);
  auto b = hid.open(PAD);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(hid.open_handles(), 2u);
  hid.push(PAD, {0x01, 0xBB});
  std::array<std::uint8_t, 64> buf{};
  EXPECT_EQ(read(**a, buf), 2u);
  // The report pushed before any handle was open went to this first handle alone, so the other
  // handle starts with 0xBB.
  EXPECT_EQ(buf[1], 0xAA);
  EXPECT_EQ(read(**a, buf), 2u);
  EXPECT_EQ(buf[1], 0xBB);
  EXPECT_EQ(read(**a, buf, 500ms), 0u);  // time-out without data, at once
  EXPECT_EQ(read(**b, buf), 2u);
  EXPECT_EQ(buf[1], 0xBB);
  // The requested time-outs are recorded per path in call order, across handles: three reads from
  // the first handle, then one from the second.
  EXPECT_EQ(hid.read_timeouts(PAD), (std::vector<std::chrono::milliseconds>{0ms, 0ms, 500ms, 0ms}));

  // A stream: one report per period of the fake's clock, never more than 64 behind.
  hid.stream(PAD, {0x01, 0xCC}, 4ms);
  // With a period of 4 ms, 10 ms yields two reports, at 4 and 8 ms; the third read finds none.
  clock.advance(10ms);
  EXPECT_EQ(read(**b, buf), 2u);
  EXPECT_EQ(read(**b, buf), 2u);
  EXPECT_EQ(read(**b, buf), 0u);
  // One second holds 250 periods, far more than the limit, so the handle gets just the 64 that are
  // kept.
  clock.advance(1s);
  std::size_t n = 0;
  while (read(**b, buf) > 0) ++n;
  EXPECT_EQ(n, 64u);

  b->reset();
  EXPECT_EQ(hid.open_handles(PAD), 1u);
  a->reset();
  EXPECT_EQ(hid.open_handles(), 0u);
  // Counts opens over the whole test, so closing the handles doesn't lower it.
  EXPECT_EQ(hid.opens(PAD), 2u);
}

TEST(FakeHid, RecordsWritesWithTheirTimeAndAnswersThem) {
  test::VirtualClock clock;
  test::FakeHid hid(clock.now_fn());
  hid.add({LNC, 0x1B1C, 0x0C1A, 0xFFC0, 1, 0, "LNC-1", Bus::Usb});
  // The reply repeats the second byte of the written report, so the test can tell which write it
  // belongs to.
  hid.respond(LNC, [](const Report& w) { return std::vector<Report>{{0x00, w[1]}}; });
  auto dev = hid.open(LNC);
  ASSERT_TRUE(dev);
  const Report cmd = {0x00, 0x38, 0x00, 0x02};
  EXPECT_EQ((*dev)->write(cmd), 4u);
  clock.advance(3s);
  EXPECT_EQ((*dev)->write(Report{0x00, 0x33}), 2u);
  const auto written = hid.written(LNC);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].bytes, cmd);
  EXPECT_EQ(written[1].at - written[0].at, 3s);
  std::array<std::uint8_t, 64> buf{};
  EXPECT_EQ(read(**dev, buf, 15ms), 2u);
  EXPECT_EQ(buf[1], 0x38);
  // Two writes gave two replies and one has been read; the reply to 0x33 is still waiting.
  EXPECT_EQ(hid.queued(LNC), 1u);

  hid.silence(LNC, true);  // the device stops answering
  // The waiting reply is held back too, so silence hides queued input and not just new answers.
  EXPECT_EQ(read(**dev, buf, 15ms), 0u);
  hid.silence(LNC, false);
  hid.fail_write(LNC, true);
  EXPECT_FALSE((*dev)->write(cmd).has_value());
  // A refused write isn't recorded, so the count stays at 2.
  EXPECT_EQ(hid.written(LNC).size(), 2u);
}

TEST(FakeHid, InjectedFailures) {
  test::FakeHid hid;
  hid.add({PAD, 0x054C, 0x0CE6, 1, 5, -1, "", Bus::Bluetooth});
  hid.fail_enumerate(true);
  EXPECT_FALSE(hid.enumerate().has_value());
  hid.fail_enumerate(false);
  // The failed attempt counts as an enumeration as well.
  EXPECT_EQ(hid.enumerations(), 1u);

  hid.fail_open(PAD, ErrorKind::NotAvailable);
  auto refused = hid.open(PAD);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::NotAvailable);
  // An empty value lifts the injected failure, so the later open succeeds.
  hid.fail_open(PAD, std::nullopt);
  EXPECT_FALSE(hid.open("/dev/hidraw-none").has_value());

  auto dev = hid.open(PAD);
  ASSERT_TRUE(dev);
  // After this the open handle fails on reads and writes, and the path is neither listed nor
  // opened again.
  hid.unplug(PAD);
  std::array<std::uint8_t, 64> buf{};
  EXPECT_FALSE((*dev)->read(buf, 0ms).has_value());
  EXPECT_FALSE((*dev)->write(Report{0x02}).has_value());
  EXPECT_TRUE(hid.enumerate()->empty());
  EXPECT_FALSE(hid.open(PAD).has_value());
  EXPECT_EQ(hid.open_handles(), 1u);  // until the code closes it
  dev->reset();
  EXPECT_EQ(hid.open_handles(), 0u);
}

TEST(FakeHid, SeesAHandleUsedByTwoThreadsAtOnce) {
  test::FakeHid hid;
  hid.add({PAD, 0x054C, 0x0CE6, 1, 5, 3, "", Bus::Usb});
  // Makes each call last long enough for calls from two threads to overlap.
  hid.set_call_delay(50ms);
  auto shared = hid.open(PAD);
  auto own = hid.open(PAD);
  ASSERT_TRUE(shared && own);
  std::array<std::uint8_t, 64> b1{}, b2{};
  // Two handles of one device, one thread each: allowed.
  std::thread t1([&] { (void)(*shared)->read(b1, 0ms); });
  std::thread t2([&] { (void)(*own)->read(b2, 0ms); });
  t1.join();
  t2.join();
  EXPECT_EQ(hid.overlapping_calls(), 0u);
  // One handle, two threads: seen.
  std::barrier both(2);
  std::thread t3([&] {
    both.arrive_and_wait();
    (void)(*shared)->read(b1, 0ms);
  });
  std::thread t4([&] {
    both.arrive_and_wait();
    (void)(*shared)->write(Report{0x02, 0x00});
  });
  t3.join();
  t4.join();
  // The two clashing calls count as one overlap, and a read against a write counts just like two
  // reads would.
  EXPECT_EQ(hid.overlapping_calls(), 1u);
}
