// The PS-button watcher against scripted controllers (the HID fake), a clock
// the test moves, fake running-game providers, the recording window double
// and a real settings database.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "ps_button/ps_button.hpp"
#include "settings/settings.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_hid.hpp"
#include "support/virtual_clock.hpp"

using namespace qm;
using namespace std::chrono_literals;
using platform::hid::Bus;
using ps_button::Family;
using Report = test::FakeHid::Report;

namespace {

constexpr std::uint16_t DUALSENSE = 0x0CE6;
constexpr std::uint16_t DUALSHOCK4 = 0x09CC;

// An input report of `length` bytes with id `id` whose byte `index` carries
// the PS button (bit 0) and a few other buttons around it.
Report report(std::uint8_t id, std::size_t length, std::size_t index, bool down) {
  Report r(length, 0x08);  // the D-pad at rest and other bits set, as real reports have
  r[0] = id;
  if (index < length) r[index] = static_cast<std::uint8_t>(down ? 0xF1 : 0xF0);
  return r;
}
// The reports a DualSense sends over USB.
Report ds_usb(bool down) { return report(0x01, 64, 10, down); }

struct World {
  test::AppFixture fx{false};
  test::VirtualClock clock{test::VirtualClock::AutoAdvance};
  test::FakeHid hid{clock.now_fn()};
  std::optional<std::uint32_t> steam_game;
  std::optional<std::string> battlenet_game;
  ps_button::Watcher watcher{fx.app, hid, env()};

  World() { setting(true); }

  ps_button::Environment env() {
    ps_button::Environment e;
    e.hid = [this]() -> std::expected<platform::hid::Library*, platform::hid::Error> { return &hid; };
    e.now = clock.now_fn();
    e.sleep = clock.sleep_fn();
    e.steam_game = [this] { return steam_game; };
    e.battlenet_game = [this] { return battlenet_game; };
    return e.complete();
  }

  void setting(bool on) { ASSERT_TRUE(settings::put(*fx.db, "ps_button_big_screen", on ? "1" : "0", 0).has_value()); }

  std::string controller(std::string path, std::uint16_t product = DUALSENSE, Bus bus = Bus::Usb) {
    hid.add({.path = path, .vendor_id = 0x054C, .product_id = product, .usage_page = 1, .usage = 5,
             .interface_number = bus == Bus::Usb ? 3 : -1, .serial = "", .bus = bus});
    return path;
  }

  // One cycle, then the clock moves on by `after`.
  std::chrono::steady_clock::duration cycle(std::chrono::steady_clock::duration after = 16ms) {
    auto pause = watcher.cycle({});
    clock.advance(after);
    return pause;
  }

  // A press held for `held`, then released, on a controller already open.
  void tap(const std::string& path, std::chrono::milliseconds held = 50ms, Report down = ds_usb(true),
           Report up = ds_usb(false)) {
    hid.push(path, std::move(down));
    cycle(held);
    hid.push(path, std::move(up));
    cycle();
  }

  std::vector<Json> events() const {
    std::vector<Json> out;
    for (const auto& e : fx.shell.events())
      if (e.name == "ps-button-pressed") out.push_back(e.payload);
    return out;
  }
  std::vector<std::string> window_calls() const { return fx.shell.windows.calls(); }
};

}  // namespace

TEST(PsButton, WatchesTheSonyControllersOnly) {
  EXPECT_EQ(ps_button::family_of(0x054C, 0x0CE6), Family::DualSense);
  EXPECT_EQ(ps_button::family_of(0x054C, 0x0DF2), Family::DualSense);
  EXPECT_EQ(ps_button::family_of(0x054C, 0x0E5F), Family::DualSense);
  EXPECT_EQ(ps_button::family_of(0x054C, 0x05C4), Family::DualShock4);
  EXPECT_EQ(ps_button::family_of(0x054C, 0x09CC), Family::DualShock4);
  EXPECT_EQ(ps_button::family_of(0x054C, 0x0BA0), Family::DualShock4);
  EXPECT_EQ(ps_button::family_of(0x054C, 0x0268), std::nullopt);  // an older pad
  EXPECT_EQ(ps_button::family_of(0x1B1C, 0x0CE6), std::nullopt);

  World w;
  w.controller("/dev/hidraw1", 0x0268);
  w.hid.add({"/dev/hidraw2", 0x1B1C, 0x0CE6, 1, 5, 3, "", Bus::Usb});
  w.cycle();
  EXPECT_EQ(w.watcher.open_controllers(), 0u);
  EXPECT_EQ(w.hid.opens("/dev/hidraw1") + w.hid.opens("/dev/hidraw2"), 0u);
}

// Where each family puts the PS button, on each connection and report; a
// report not longer than that index, or of another id, is no press.
TEST(PsButton, ByteIndexTable) {
  struct Case {
    const char* name;
    std::uint16_t product;
    Bus bus;
    Report down, up;
    bool tap;
  };
  const Case cases[] = {
      {"DualSense USB 0x01 at 10", DUALSENSE, Bus::Usb, report(0x01, 64, 10, true), report(0x01, 64, 10, false), true},
      {"DualSense USB 0x01 is not read at 7", DUALSENSE, Bus::Usb, report(0x01, 64, 7, true), report(0x01, 64, 7, false),
       false},
      {"DualSense Bluetooth short 0x01 at 7", DUALSENSE, Bus::Bluetooth, report(0x01, 10, 7, true),
       report(0x01, 10, 7, false), true},
      {"DualSense Bluetooth full 0x31 at 11", DUALSENSE, Bus::Bluetooth, report(0x31, 78, 11, true),
       report(0x31, 78, 11, false), true},
      {"DualSense Bluetooth 0x31 is not read at 7", DUALSENSE, Bus::Bluetooth, report(0x31, 78, 7, true),
       report(0x31, 78, 7, false), false},
      {"DualSense USB 0x31 at 11", 0x0DF2, Bus::Usb, report(0x31, 64, 11, true), report(0x31, 64, 11, false), true},
      {"DualSense Edge", 0x0E5F, Bus::Usb, report(0x01, 64, 10, true), report(0x01, 64, 10, false), true},
      {"DualShock 4 USB 0x01 at 7", DUALSHOCK4, Bus::Usb, report(0x01, 64, 7, true), report(0x01, 64, 7, false), true},
      {"DualShock 4 Bluetooth 0x01 at 7", 0x05C4, Bus::Bluetooth, report(0x01, 10, 7, true), report(0x01, 10, 7, false),
       true},
      {"DualShock 4 Bluetooth 0x11 at 9", 0x0BA0, Bus::Bluetooth, report(0x11, 78, 9, true), report(0x11, 78, 9, false),
       true},
      {"DualShock 4 0x11 is not read at 7", DUALSHOCK4, Bus::Bluetooth, report(0x11, 78, 7, true),
       report(0x11, 78, 7, false), false},
      {"another report id", DUALSENSE, Bus::Usb, report(0x02, 64, 10, true), report(0x02, 64, 10, false), false},
      {"report one byte past the index", DUALSENSE, Bus::Usb, report(0x01, 11, 10, true), report(0x01, 11, 10, false),
       true},
      {"press in a report that ends at the index", DUALSENSE, Bus::Usb, report(0x01, 10, 10, true), ds_usb(false), false},
      {"release in a report that ends at the index", DUALSENSE, Bus::Usb, ds_usb(true), report(0x01, 10, 10, false),
       false},
  };
  for (const auto& c : cases) {
    World w;
    w.fx.shell.set_visible(true);
    const auto pad = w.controller("/dev/hidraw4", c.product, c.bus);
    w.cycle();
    ASSERT_EQ(w.watcher.open_controllers(), 1u) << c.name;
    w.tap(pad, 50ms, c.down, c.up);
    EXPECT_EQ(w.events().size(), c.tap ? 1u : 0u) << c.name;
  }
}

// A DualSense over Bluetooth starts with its short report and switches to
// the full one; both are read, each at its own byte.
TEST(PsButton, BluetoothDualSenseIsReadBeforeAndAfterItSwitchesReports) {
  World w;
  const auto pad = w.controller("/dev/hidraw2", DUALSENSE, Bus::Bluetooth);
  w.cycle();
  w.tap(pad, 50ms, report(0x01, 10, 7, true), report(0x01, 10, 7, false));
  w.cycle(1s);
  w.tap(pad, 50ms, report(0x31, 78, 11, true), report(0x31, 78, 11, false));
  EXPECT_EQ(w.events().size(), 2u);
}

TEST(PsButton, OnlyAPressShorterThan400msIsATap) {
  struct Case {
    std::chrono::milliseconds held;
    bool tap;
  };
  const Case cases[] = {{0ms, true}, {1ms, true}, {399ms, true}, {400ms, false}, {401ms, false}, {1500ms, false}};
  for (const auto& c : cases) {
    World w;
    const auto pad = w.controller("/dev/hidraw1");
    w.cycle();
    if (c.held == 0ms) {
      // Press and release wait together: read in one cycle.
      w.hid.push(pad, ds_usb(true));
      w.hid.push(pad, ds_usb(false));
      w.cycle();
    } else {
      w.tap(pad, c.held);
    }
    EXPECT_EQ(w.events().size(), c.tap ? 1u : 0u) << c.held.count() << " ms";
  }

  // A clock that reads earlier than the press start counts as a tap.
  World w;
  const auto pad = w.controller("/dev/hidraw1");
  w.cycle();
  w.hid.push(pad, ds_usb(true));
  w.cycle(-5s);
  w.hid.push(pad, ds_usb(false));
  w.cycle();
  EXPECT_EQ(w.events().size(), 1u);

  // Holding sends the pressed report again and again: the press start stays.
  World hold;
  const auto pad2 = hold.controller("/dev/hidraw1");
  hold.cycle();
  for (int i = 0; i < 30; ++i) {
    hold.hid.push(pad2, ds_usb(true));
    hold.cycle();
  }
  hold.hid.push(pad2, ds_usb(false));
  hold.cycle();
  EXPECT_TRUE(hold.events().empty());
}

TEST(PsButton, TapsWithin800msOfTheLastEventAreDropped) {
  World w;
  w.fx.shell.set_visible(true);
  w.fx.shell.set_focused(true);  // in front: nothing is done to the window
  const auto pad = w.controller("/dev/hidraw1");
  w.cycle();
  w.tap(pad, 50ms);           // event at t
  w.cycle(500ms - 66ms);      // next tap's release at t + 500 ms
  w.tap(pad, 50ms);
  EXPECT_EQ(w.events().size(), 1u);
  w.cycle(400ms - 66ms);      // release at t + 900 ms: the dropped tap did not move the mark
  w.tap(pad, 50ms);
  EXPECT_EQ(w.events().size(), 2u);
  w.cycle(790ms - 66ms);
  w.tap(pad, 50ms);
  EXPECT_EQ(w.events().size(), 2u);
}

TEST(PsButton, TapsOnTwoControllersInOneCycleAreOneEvent) {
  World w;
  w.fx.shell.set_minimized(true);
  const auto a = w.controller("/dev/hidraw1");
  const auto b = w.controller("/dev/hidraw7", DUALSHOCK4, Bus::Bluetooth);
  w.cycle();
  EXPECT_EQ(w.watcher.open_controllers(), 2u);
  w.hid.push(a, ds_usb(true));
  w.hid.push(b, report(0x11, 78, 9, true));
  w.cycle(100ms);
  w.hid.push(a, ds_usb(false));
  w.hid.push(b, report(0x11, 78, 9, false));
  w.cycle();
  EXPECT_EQ(w.events(), (std::vector<Json>{Json{{"was_in_front", false}}}));
  const auto calls = w.window_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "fullscreen:1:main"), 1);
}

// While a game runs taps do nothing, and the last-event mark stays where it
// was: a tap right after the game ends is not throttled by them.
TEST(PsButton, TapsAreIgnoredWhileAGameRuns) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> steam;
    std::optional<std::string> battlenet;
  };
  const Case cases[] = {{"Steam game", 570u, std::nullopt}, {"Battle.net game", std::nullopt, "wow"}};
  for (const auto& c : cases) {
    World w;
    const auto pad = w.controller("/dev/hidraw1");
    w.cycle();
    w.steam_game = c.steam;
    w.battlenet_game = c.battlenet;
    w.tap(pad);
    w.cycle(100ms);
    w.tap(pad);
    EXPECT_TRUE(w.events().empty()) << c.name;
    EXPECT_TRUE(w.window_calls().empty()) << c.name;
    w.steam_game.reset();
    w.battlenet_game.reset();
    w.cycle(100ms);
    w.tap(pad);
    EXPECT_EQ(w.events().size(), 1u) << c.name;
  }
}

// Was the window in front: visible, then not minimized, then focused, each
// asked only while the answer is open; only a window not in front is
// brought forward, by the fixed sequence with its 150 ms pause.
TEST(PsButton, WindowSequence) {
  const std::vector<std::string> forward = {"fullscreen:1:main", "show:main", "unminimize:main",
                                            "on_top:1:main",     "focus:main", "on_top:0:main"};
  struct Case {
    const char* name;
    bool visible, minimized, focused;
    bool in_front;
    std::vector<std::string> queries;
  };
  const Case cases[] = {
      {"hidden in the tray", false, false, false, false, {"visible:main"}},
      {"minimized", true, true, false, false, {"visible:main", "minimized:main"}},
      {"behind another program", true, false, false, false, {"visible:main", "minimized:main", "focused:main"}},
      {"in front", true, false, true, true, {"visible:main", "minimized:main", "focused:main"}},
  };
  for (const auto& c : cases) {
    World w;
    w.fx.shell.set_visible(c.visible);
    w.fx.shell.set_minimized(c.minimized);
    w.fx.shell.set_focused(c.focused);
    const auto pad = w.controller("/dev/hidraw1");
    w.cycle();
    w.tap(pad);
    EXPECT_EQ(w.events(), (std::vector<Json>{Json{{"was_in_front", c.in_front}}})) << c.name;
    EXPECT_EQ(w.fx.shell.windows.queries(), c.queries) << c.name;
    EXPECT_EQ(w.window_calls(), c.in_front ? std::vector<std::string>{} : forward) << c.name;
    EXPECT_EQ(w.clock.slept(), c.in_front ? std::vector<test::VirtualClock::duration>{}
                                          : std::vector<test::VirtualClock::duration>{150ms})
        << c.name;
  }

  // A failing request is skipped and the next one still made.
  World failing;
  failing.fx.shell.windows.fail_request("fullscreen:1");
  failing.fx.shell.windows.fail_request("unminimize");
  const auto pad = failing.controller("/dev/hidraw1");
  failing.cycle();
  failing.tap(pad);
  EXPECT_EQ(failing.window_calls(), forward);

  // Failing queries count as false: the window is brought forward.
  World broken;
  broken.fx.shell.set_fail_windows(true);
  const auto pad2 = broken.controller("/dev/hidraw1");
  broken.cycle();
  broken.tap(pad2);
  EXPECT_EQ(broken.events(), (std::vector<Json>{Json{{"was_in_front", false}}}));
  EXPECT_EQ(broken.window_calls(), forward);
}

TEST(PsButton, WithTheSettingOffNoControllerIsHeldOpen) {
  World w;
  const auto a = w.controller("/dev/hidraw1");
  w.controller("/dev/hidraw2", DUALSHOCK4);
  EXPECT_EQ(w.cycle(), 16ms);
  EXPECT_EQ(w.hid.open_handles(), 2u);

  w.setting(false);
  w.cycle(1984ms);  // the setting is looked at again 2 s after the last look
  EXPECT_EQ(w.hid.open_handles(), 2u);
  EXPECT_EQ(w.cycle(2s), 2s);
  EXPECT_EQ(w.hid.open_handles(), 0u);
  EXPECT_EQ(w.watcher.open_controllers(), 0u);
  const auto listed = w.hid.enumerations();
  EXPECT_EQ(w.cycle(2s), 2s);
  EXPECT_EQ(w.hid.enumerations(), listed);  // nothing is listed while off
  EXPECT_EQ(w.hid.opens(a), 1u);

  w.setting(true);
  EXPECT_EQ(w.cycle(), 16ms);
  EXPECT_EQ(w.hid.open_handles(), 2u);

  // A setting that cannot be read counts as off.
  World unreadable;
  unreadable.controller("/dev/hidraw1");
  unreadable.fx.exec("DROP TABLE settings");
  EXPECT_EQ(unreadable.cycle(), 2s);
  EXPECT_EQ(unreadable.hid.open_handles(), 0u);
}

// At most 64 reports of one controller per cycle: a controller flooding its
// queue cannot hold up a tap on another; its older reports come next cycle.
TEST(PsButton, ABusyControllerDoesNotStarveAnother) {
  World w;
  const auto busy = w.controller("/dev/hidraw1");
  const auto other = w.controller("/dev/hidraw2");
  w.cycle();
  for (int i = 0; i < 200; ++i) w.hid.push(busy, ds_usb(false));
  w.hid.push(other, ds_usb(true));
  w.hid.push(other, ds_usb(false));
  const auto before = w.hid.reads(busy);
  w.cycle();
  EXPECT_EQ(w.events().size(), 1u);
  EXPECT_EQ(w.hid.reads(busy) - before, 64u);
  EXPECT_EQ(w.hid.queued(busy), 136u);
  w.cycle();
  w.cycle();
  w.cycle();
  EXPECT_EQ(w.hid.queued(busy), 0u);
}

// A controller at rest streams its report every 4 ms: each cycle reads what
// came since the last one and never more.
TEST(PsButton, StreamingControllersAreReadUpToDateEachCycle) {
  World w;
  const auto a = w.controller("/dev/hidraw1");
  const auto b = w.controller("/dev/hidraw2");
  w.hid.stream(a, ds_usb(false), 4ms);
  w.hid.stream(b, report(0x31, 64, 11, false), 4ms);
  w.cycle();
  const auto before = w.hid.reads(a);
  w.cycle();  // 16 ms later: 4 reports and the empty read
  EXPECT_EQ(w.hid.reads(a) - before, 5u);
  // Held: every report says so until the release.
  w.hid.stream(b, report(0x31, 64, 11, true), 4ms);
  for (int i = 0; i < 6; ++i) w.cycle();
  w.hid.stream(b, report(0x31, 64, 11, false), 4ms);
  w.cycle();
  w.cycle();
  EXPECT_EQ(w.events().size(), 1u);
}

// A read error (an unplugged controller) drops it; one plugged in again is
// opened afresh at the next refresh, without the press it had.
TEST(PsButton, UnpluggingDuringAPressLeavesNoTrace) {
  World w;
  const auto pad = w.controller("/dev/hidraw1");
  w.cycle();
  w.hid.push(pad, ds_usb(true));
  w.cycle();
  w.hid.unplug(pad);
  w.cycle();
  EXPECT_EQ(w.watcher.open_controllers(), 0u);
  EXPECT_EQ(w.hid.open_handles(), 0u);

  w.controller(pad);
  w.cycle(2s);
  w.cycle();
  EXPECT_EQ(w.watcher.open_controllers(), 1u);
  w.hid.push(pad, ds_usb(false));
  w.cycle();
  EXPECT_TRUE(w.events().empty());
  w.tap(pad);
  EXPECT_EQ(w.events().size(), 1u);
}

TEST(PsButton, FailedListingsAndOpensAreTriedAgainAtTheNextRefresh) {
  World w;
  const auto a = w.controller("/dev/hidraw1");
  const auto b = w.controller("/dev/hidraw2");
  w.hid.fail_open(b, platform::hid::ErrorKind::NotAvailable);
  w.cycle();
  EXPECT_EQ(w.watcher.open_controllers(), 1u);
  w.cycle(1s);
  EXPECT_EQ(w.hid.opens(b), 0u);
  w.hid.fail_open(b, std::nullopt);
  w.cycle(2s);
  w.cycle();
  EXPECT_EQ(w.watcher.open_controllers(), 2u);
  EXPECT_EQ(w.hid.opens(a), 1u);  // an open controller is not opened again

  // A listing that fails keeps the controllers already open.
  w.hid.fail_enumerate(true);
  w.cycle(2s);
  w.cycle();
  EXPECT_EQ(w.watcher.open_controllers(), 2u);
  w.tap(a);
  EXPECT_EQ(w.events().size(), 1u);
}

// ---- the application task ----

namespace {

struct Running {
  test::VirtualClock clock;  // stepped: the thread runs one cycle per advance
  test::FakeHid hid{clock.now_fn()};
  test::AppFixture fx{false};  // last: its end joins the task before the clock and devices go

  ps_button::Environment env() {
    ps_button::Environment e;
    e.hid = [this]() -> std::expected<platform::hid::Library*, platform::hid::Error> { return &hid; };
    e.now = clock.now_fn();
    e.sleep = clock.sleep_fn();
    e.steam_game = [] { return std::optional<std::uint32_t>(); };
    e.battlenet_game = [] { return std::optional<std::string>(); };
    return e;
  }

  // Stops the application's tasks as the exit does; false when that hangs.
  bool exit() {
    auto done = std::async(std::launch::async, [this] { fx.app.tasks().stop_all(); });
    return done.wait_for(10s) == std::future_status::ready;
  }
};

}  // namespace

// Exit while the watcher waits in the middle of bringing the window forward:
// the pause ends at once, the rest of the sequence is not made, and every
// controller is closed before the task is joined.
TEST(PsButtonTask, ExitDuringATapEndsTheTaskAtOnce) {
  Running r;
  ASSERT_TRUE(settings::put(*r.fx.db, "ps_button_big_screen", "1", 0).has_value());
  r.hid.add({"/dev/hidraw1", 0x054C, DUALSENSE, 1, 5, 3, "", Bus::Usb});
  ASSERT_TRUE(ps_button::spawn_thread(r.fx.app, r.env()));
  ASSERT_TRUE(r.clock.wait_sleepers(1));  // the first cycle opened the controller
  EXPECT_EQ(r.hid.open_handles(), 1u);
  r.hid.push("/dev/hidraw1", ds_usb(true));
  r.hid.push("/dev/hidraw1", ds_usb(false));
  r.clock.advance(16ms);
  ASSERT_TRUE(r.clock.wait_sleepers(2));  // now in the 150 ms pause after going fullscreen
  EXPECT_EQ(r.clock.slept().back(), 150ms);
  EXPECT_EQ(r.fx.shell.windows.calls(), std::vector<std::string>{"fullscreen:1:main"});

  ASSERT_TRUE(r.exit());
  EXPECT_EQ(r.fx.shell.windows.calls(), std::vector<std::string>{"fullscreen:1:main"});
  EXPECT_EQ(r.hid.open_handles(), 0u);
  EXPECT_EQ(r.hid.overlapping_calls(), 0u);
}

TEST(PsButtonTask, TheIdleWatcherStopsAtOnceAndAFailedStartOfHidEndsIt) {
  Running idle;
  ASSERT_TRUE(ps_button::spawn_thread(idle.fx.app, idle.env()));
  ASSERT_TRUE(idle.clock.wait_sleepers(1));
  EXPECT_EQ(idle.clock.slept().back(), 2s);  // off: the setting is looked at every 2 s
  idle.clock.advance(2s);
  ASSERT_TRUE(idle.clock.wait_sleepers(2));
  ASSERT_TRUE(idle.exit());

  Running none;
  auto env = none.env();
  env.hid = []() -> std::expected<platform::hid::Library*, platform::hid::Error> {
    return std::unexpected(platform::hid::Error{platform::hid::ErrorKind::NotAvailable, "no hidapi"});
  };
  ASSERT_TRUE(ps_button::spawn_thread(none.fx.app, env));
  EXPECT_TRUE(test::eventually([&] { return none.fx.app.tasks().running() == 0; }));
  EXPECT_EQ(none.clock.sleeps(), 0);
  EXPECT_EQ(none.hid.enumerations(), 0u);

  // Once the application's tasks are stopping, nothing starts.
  Running late;
  late.fx.app.tasks().stop_all();
  EXPECT_FALSE(ps_button::spawn_thread(late.fx.app, late.env()));
}
