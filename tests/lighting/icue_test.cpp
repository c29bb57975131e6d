// The iCUE backend against the fake SDK (tests/lighting/fakes/fake_icue.cpp),
// found through ICUE_SDK_DLL or next to the executable. The library is
// loaded once per process, so every scenario runs in a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lighting/devices.hpp"
#include "lighting/icue.hpp"
#include "sdk_fakes.hpp"

using namespace qm;
using namespace qm::lighting;
using namespace std::chrono_literals;
using icue::sdk::DeviceInfo;
using test::in_child;
using test::lines;

namespace {

const std::string FAKE = QM_ICUE_FAKE;  // the full fake
// For example, "without_connect" gives without_connect.dll in the variants folder; the names used
// below say which SDK function the library lacks.
std::string variant(const char* name) { return std::string(QM_ICUE_VARIANTS) + "/" + name + ".dll"; }

// iCUE's answers in these tests are quick; an answer never given is waited
// for this long.
const icue::ConnectTiming FAST{std::chrono::milliseconds(10), std::chrono::milliseconds(300)};

// The zeroed struct ends a shorter text with a NUL. A text as long as its field fills it without
// one, and a longer text is cut to the field. The LED and channel counts go in unchecked, so tests
// can also pass impossible ones.
DeviceInfo device(std::uint32_t type, const std::string& id, const std::string& serial, const std::string& model,
                  int leds = 0, int channels = 0) {
  DeviceInfo d{};
  d.type = type;
  std::memcpy(d.id, id.data(), std::min(id.size(), sizeof d.id));
  std::memcpy(d.serial, serial.data(), std::min(serial.size(), sizeof d.serial));
  std::memcpy(d.model, model.data(), std::min(model.size(), sizeof d.model));
  d.led_count = leds;
  d.channel_count = channels;
  return d;
}

// The fake behind ICUE_SDK_DLL, with iCUE running (or not).
struct Icue {
  // The variable has to be set before the first call into the backend, since the outcome of the
  // first load holds for the whole process. FakeSdk then opens the same path, so its control
  // functions act on the library the backend loads.
  explicit Icue(const std::string& path = FAKE, bool running = true) : processes(running) {
    setenv("ICUE_SDK_DLL", path.c_str(), 1);
    sdk.emplace(path);
  }
  test::IcueProcesses processes;
  std::optional<test::FakeSdk> sdk;

  // Here result is the immediate answer to the connect request and state is what iCUE reports
  // delay_ms later. Result 0 with state 6 connects, state 4 refuses, state 0 stands for no answer,
  // and result 3 refuses the request itself.
  void connect(std::int32_t result, std::int32_t state, int delay_ms) {
    sdk->fn<void(std::int32_t, std::int32_t, int)>("qm_fake_icue_connect")(result, state, delay_ms);
  }
  // Returns the number by which channel and report_leds address the device. The LED ids are
  // independent of led_count in the struct: a device may have 512 ids and a led_count of 0.
  int add(const DeviceInfo& d, std::vector<std::uint32_t> leds = {}) {
    return sdk->fn<int(const DeviceInfo*, const std::uint32_t*, int)>("qm_fake_icue_add_device")(
        &d, leds.data(), static_cast<int>(leds.size()));
  }
  // With reported left at 0 the fake gives the real number of counts; another value is claimed in
  // its place, whatever the list holds.
  void channel(int device, int channel, std::vector<std::int32_t> counts, std::uint32_t reported = 0, bool fail = false,
               bool null_items = false) {
    sdk->fn<void(int, int, const std::int32_t*, int, std::uint32_t, int, int)>("qm_fake_icue_set_channel")(
        device, channel, counts.data(), static_cast<int>(counts.size()), reported, fail, null_items);
  }
  // Overrides only the number the fake claims, not the devices it holds, so a test can make the
  // two disagree.
  void report_devices(int n) { sdk->fn<void(int)>("qm_fake_icue_report_devices")(n); }
  void report_leds(int device, int n) { sdk->fn<void(int, int)>("qm_fake_icue_report_leds")(device, n); }
  void clear_devices() { sdk->fn<void()>("qm_fake_icue_clear_devices")(); }
  void post_state(std::int32_t s) { sdk->fn<void(std::int32_t)>("qm_fake_icue_post_state")(s); }
  // Clears the log by default, so each call returns what happened since the last one; a bare call
  // discards the lines so far.
  std::vector<std::string> calls(bool clear = true) { return lines(sdk->log("qm_fake_icue_log", clear)); }
  int unfreed() { return sdk->fn<int()>("qm_fake_icue_unfreed_properties")(); }
  int bad_frees() { return sdk->fn<int()>("qm_fake_icue_bad_frees")(); }
  // A session iCUE grants at once; the connect's log line cleared.
  std::expected<icue::Session, std::string_view> open_session() {
    connect(0, 6, 0);
    auto session = icue::acquire(FAST);
    (void)calls();
    return session;
  }
};

// For example, range(100, 40) gives the ids 100 to 139.
std::vector<std::uint32_t> range(std::uint32_t from, std::size_t n) {
  std::vector<std::uint32_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = from + static_cast<std::uint32_t>(i);
  return v;
}

// Resets the flag along with the list, so a changed flag seen later was set by the code under
// test.
void forget_known_devices() {
  auto r = lock_known_devices();
  ASSERT_TRUE(r);
  (*r)->devices.clear();
  (*r)->changed = false;
}

}  // namespace

TEST(IcueLibrary, OnlyAFullPathToARegularFileLoadsAndTheOutcomeStays) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string value;
  };
  const Case cases[] = {
      {"a path that does not exist", (dir / "missing" / "iCUESDK.x64_2019.dll").string()},
      {"a relative path, though the file is there", "iCUESDK.x64_2019.dll"},
      {"a folder", dir.path().string()},
      {"a file that is no library", (dir / "text.dll").string()},
      {"empty", ""},
  };
  // Written once before the loop; the child processes see it through the file system.
  test::write_file(dir / "text.dll", "not a library");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    in_child([&] {
      // A relative value would find the fake in the working folder.
      std::filesystem::copy_file(FAKE, dir / "iCUESDK.x64_2019.dll", std::filesystem::copy_options::overwrite_existing);
      std::filesystem::current_path(dir.path());
      setenv("ICUE_SDK_DLL", c.value.c_str(), 1);
      // iCUE counts as running, so the failures below come from the library and not from a missing
      // iCUE process.
      test::IcueProcesses running(true);
      EXPECT_FALSE(icue::load_sdk());
      // The second round checks that asking again gives the same error.
      for (int i = 0; i < 2; ++i) {
        auto s = icue::acquire(FAST);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), icue::SDK_MISSING);
      }
      EXPECT_EQ(icue::open_backend(FAST), nullptr);
      // Put in place later: the first outcome holds for the process.
      setenv("ICUE_SDK_DLL", FAKE.c_str(), 1);
      EXPECT_FALSE(icue::load_sdk());
    });
  }
}

TEST(IcueLibrary, WithoutTheVariableItIsFoundBesideTheExecutable) {
  in_child([] {
    unsetenv("ICUE_SDK_DLL");
    const auto path = icue::sdk_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, std::filesystem::read_symlink("/proc/self/exe").parent_path() / "iCUESDK.x64_2019.dll");
    ASSERT_TRUE(icue::load_sdk());
    // The library found is the fake next to this test.
    test::FakeSdk beside(path->string());
    // Looks the symbol up through the backend's own handle. Only the fake exports it, so finding
    // it proves which library was loaded.
    EXPECT_NE(dlsym(icue::load_sdk()->handle, "qm_fake_icue_log"), nullptr);
  });
}

TEST(IcueSession, TheConnectOutcomes) {
  struct Case {
    const char* name;
    std::int32_t result, state;
    int delay_ms;
    bool running;
    std::string variant;  // empty: the full fake
    std::string_view error;  // empty: connected
    std::vector<std::string> calls;
    // Bounds on how long acquire takes. The answer after 120 ms must be noticed before 290 ms,
    // ahead of the 300 ms deadline, and a refused request or an absent iCUE must end below 250 ms,
    // without sitting out the wait.
    std::chrono::milliseconds at_least, below;
  };
  const Case cases[] = {
      {"connected from iCUE's thread after a while", 0, 6, 120, true, "", "", {"CorsairConnect context=null"}, 120ms, 290ms},
      {"refused: the wait ends at the next poll", 0, 4, 50, true, "", icue::NOT_RUNNING,
       {"CorsairConnect context=null", "CorsairDisconnect"}, 50ms, 280ms},
      {"no answer: the deadline", 0, 0, 0, true, "", icue::NOT_RUNNING,
       {"CorsairConnect context=null", "CorsairDisconnect"}, 300ms, 1000ms},
      {"the request refused", 3, 6, 0, true, "", icue::NOT_RUNNING, {"CorsairConnect context=null"}, 0ms, 250ms},
      {"iCUE does not run", 0, 6, 0, false, "", icue::NOT_RUNNING, {}, 0ms, 250ms},
      {"no CorsairConnect", 0, 6, 0, true, "without_connect", icue::SDK_MISSING, {}, 0ms, 250ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    in_child([&] {
      Icue fake(c.variant.empty() ? FAKE : variant(c.variant.c_str()), c.running);
      fake.connect(c.result, c.state, c.delay_ms);
      const auto start = std::chrono::steady_clock::now();
      auto session = icue::acquire(FAST);
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_GE(took, c.at_least);
      EXPECT_LT(took, c.below);
      if (c.error.empty()) {
        ASSERT_TRUE(session);
        EXPECT_EQ(icue::session_state.load(), icue::SESSION_CONNECTED);
        EXPECT_EQ(icue::session_references(), 1u);
      } else {
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error(), c.error);
        EXPECT_EQ(icue::session_references(), 0u);
      }
      // A disconnect is expected only where the request was accepted but no session came of it. A
      // request refused with result 3 has nothing to close, and the connected session is still
      // held at this point.
      EXPECT_EQ(fake.calls(), c.calls);
    });
  }
}

TEST(IcueSession, OneSessionForEveryUserEachReferenceReleasedOnce) {
  in_child([] {
    Icue fake;
    // The answer takes 80 ms and the second user starts after 20 ms, so it arrives while the first
    // is still connecting.
    fake.connect(0, 6, 80);
    // Two users at once: the second waits for the first's connection.
    std::optional<icue::Session> second;
    std::thread other([&] {
      std::this_thread::sleep_for(20ms);
      auto s = icue::acquire(FAST);
      // A failed ASSERT only leaves this thread's lambda, which is why the main thread checks
      // second again after the join.
      ASSERT_TRUE(s);
      second.emplace(std::move(*s));
    });
    auto first = icue::acquire(FAST);
    other.join();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(icue::session_references(), 2u);
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"CorsairConnect context=null"}));

    icue::Session moved = std::move(*first);
    first->release();  // moved from: holds nothing
    EXPECT_EQ(icue::session_references(), 2u);
    moved.release();
    // The repeated release must do nothing: the count goes from 2 to 1 and not to 0, which would
    // end the session under the other user.
    moved.release();
    EXPECT_EQ(icue::session_references(), 1u);
    EXPECT_TRUE(fake.calls().empty());
    second.reset();  // the destructor releases the last one
    EXPECT_EQ(icue::session_references(), 0u);
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"CorsairDisconnect"}));

    // A closed session connects again.
    fake.connect(0, 6, 0);
    auto again = icue::acquire(FAST);
    ASSERT_TRUE(again);
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"CorsairConnect context=null"}));
  });
}

TEST(IcueDevices, ScanClampsCountsAndTellsWhetherIcueHasTheBoard) {
  in_child([] {
    Icue fake;
    auto session = fake.open_session();
    ASSERT_TRUE(session);
    const auto lib = session->library();

    fake.add(device(0x1, "kbd", "S1", "K70"));
    EXPECT_EQ(icue::get_devices(lib).size(), 1u);
    // The flag is a side effect of get_devices: every scan in this test is followed by a check of
    // it, and nothing else here sets it.
    EXPECT_FALSE(icue::controls_board.load());
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"CorsairGetDevices mask=-1 max=64 size=0"}));

    // The type is a set of bits, so a device that is also something else still counts through its
    // 0x200 bit.
    fake.add(device(0x200 | 0x1, "board", "S2", "Z790"));
    EXPECT_EQ(icue::get_devices(lib).size(), 2u);
    EXPECT_TRUE(icue::controls_board.load());
    fake.clear_devices();
    fake.add(device(0x400, "gpu", "S3", "RTX"));
    EXPECT_EQ(icue::get_devices(lib).size(), 1u);
    // A list with only a 0x400 device still leaves the flag set; it is expected to be clear once
    // the list is empty.
    EXPECT_TRUE(icue::controls_board.load());
    fake.clear_devices();
    EXPECT_TRUE(icue::get_devices(lib).empty());
    EXPECT_FALSE(icue::controls_board.load());

    // The scan offers room for 64 devices, so of these 70 the first 64 come back and the last of
    // them, at index 63, is d63.
    for (int i = 0; i < 70; ++i) fake.add(device(0x1, "d" + std::to_string(i), "", "M"));
    const auto many = icue::get_devices(lib);
    ASSERT_EQ(many.size(), 64u);
    EXPECT_EQ(cstr_to_string(many[63].id), "d63");
    // A negative count has to be read as none; converted to an unsigned size it would be enormous.
    fake.report_devices(-3);
    EXPECT_TRUE(icue::get_devices(lib).empty());
  });
}

TEST(IcueDevices, FanCountsFromTheChannelsWithinBounds) {
  in_child([] {
    Icue fake;
    auto session = fake.open_session();
    ASSERT_TRUE(session);
    const auto lib = session->library();

    // Five channels, each with a different kind of answer: good counts, a failed read, counts of
    // zero and below, a null list, and a claim far beyond the list.
    const int d = fake.add(device(0x1000, "lnc", "SER", "LIGHTING NODE CORE", 40, 5));
    fake.channel(d, 0, {8, 8, 8});
    fake.channel(d, 1, {}, 0, /*fail*/ true);
    fake.channel(d, 2, {0, -4, 16});
    fake.channel(d, 3, {}, 9, false, /*null items*/ true);
    fake.channel(d, 4, {5}, /*reported*/ 100000);  // claims more than it holds
    const auto fans = icue::channel_fan_leds(lib, icue::get_devices(lib).at(0));
    // Channel 0 gives 8, 8, 8, the failed channel 1 nothing, channel 2 gives 0, 0, 16, the null
    // list of channel 3 nothing and channel 4 starts with 5. The -4 becomes 0 but keeps its place,
    // so the fans after it do not move up in the numbering.
    std::vector<std::uint32_t> expected{8, 8, 8, 0, 0, 16, 5};
    expected.resize(expected.size() + icue::MAX_CHANNEL_DEVICES - 1, 7);  // the fake's filler, cut at the bound
    EXPECT_EQ(fans, expected);
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u + 5 + 4);  // the scan, five reads, four frees (not the failed read's)
    EXPECT_EQ(calls[1], "CorsairReadDeviceProperty id=lnc property=12 index=0");
    EXPECT_EQ(calls[2], "CorsairFreeProperty");
    EXPECT_EQ(calls[3], "CorsairReadDeviceProperty id=lnc property=12 index=1");
    EXPECT_EQ(calls[4], "CorsairReadDeviceProperty id=lnc property=12 index=2");
    // Every property read successfully must be freed exactly once, including the one whose list
    // was null.
    EXPECT_EQ(fake.unfreed(), 0);
    EXPECT_EQ(fake.bad_frees(), 0);

    // Channel counts out of range.
    auto info = icue::get_devices(lib).at(0);
    // Drops the scan's line and everything before it, so the log below holds only the calls for
    // the altered counts.
    fake.calls();
    info.channel_count = -2;
    EXPECT_TRUE(icue::channel_fan_leds(lib, info).empty());
    info.channel_count = 1000;
    (void)icue::channel_fan_leds(lib, info);
    const auto reads = fake.calls();
    // Filters on the reads because the successful ones are followed by a free in the same log. A
    // claim of 1000 channels must stop at the bound.
    EXPECT_EQ(std::ranges::count_if(reads, [](const std::string& l) { return l.starts_with("CorsairReadDevice"); }),
              icue::MAX_CHANNELS);
  });
}

TEST(IcueDevices, RecordsAndTheRegistryMerge) {
  in_child([] {
    Icue fake;
    auto session = fake.open_session();
    ASSERT_TRUE(session);
    const auto lib = session->library();
    forget_known_devices();

    // Texts that fill their field without a NUL, and bytes that are no UTF-8.
    const std::string long_id(128, 'i');
    // The explicit length 3 covers the two letters and the byte 0xFF, which can never occur in
    // UTF-8.
    const int d = fake.add(device(0x1, long_id, std::string("SN\xFF", 3), std::string(128, 'M'), 0, 1));
    fake.channel(d, 0, {4, 4});
    const auto info = icue::get_devices(lib).at(0);
    const KnownDevice rec = icue::device_record(lib, info);
    // The invalid byte comes out as EF BF BD, the UTF-8 form of the replacement character U+FFFD,
    // while the 128-character id and model survive whole, with nothing read past the end of their
    // fields.
    EXPECT_EQ(rec, (KnownDevice{std::string(128, 'M'), "SN\xEF\xBF\xBD", long_id, {4, 4}}));
    // The id goes back to the SDK terminated by us.
    EXPECT_EQ(std::string(icue::terminated_id(info).data()), long_id);

    // Two units of the same model, with the same serial and fans, differ in their id alone and
    // must stay two entries.
    const KnownDevice a{"LIGHTING NODE CORE", "S", "id-a", {8, 8}};
    const KnownDevice twin{"LIGHTING NODE CORE", "S", "id-b", {8, 8}};
    icue::merge_known_devices(std::vector{a, twin});
    {
      // The scope gives the registry's lock back before the next merge needs the registry.
      auto r = lock_known_devices();
      EXPECT_EQ((*r)->devices, (std::vector{a, twin}));
      EXPECT_TRUE((*r)->changed);
      (*r)->changed = false;
    }
    icue::merge_known_devices(std::vector{twin, a});  // the same again
    {
      auto r = lock_known_devices();
      // The batch came in reverse, yet the stored order stays and nothing counts as changed.
      EXPECT_EQ((*r)->devices, (std::vector{a, twin}));
      EXPECT_FALSE((*r)->changed);
    }
    const KnownDevice a_more_fans{"LIGHTING NODE CORE", "S", "id-a", {8, 8, 8}};
    const KnownDevice other{"K70", "T", "id-c", {}};
    icue::merge_known_devices(std::vector{a_more_fans, other});
    {
      auto r = lock_known_devices();
      // The record with the known id-a replaces the old one in its place, twin stays although the
      // batch lacks it, and the new id-c goes to the end.
      EXPECT_EQ((*r)->devices, (std::vector{a_more_fans, twin, other}));
      EXPECT_TRUE((*r)->changed);
    }
  });
}

TEST(IcueBackend, OpensDrivesAndGivesControlBack) {
  in_child([] {
    Icue fake;
    fake.connect(0, 6, 0);
    forget_known_devices();
    // Its LEDs have the ids 100 to 139. The three fans of 8 on its only channel account for the
    // first 24, which leaves 16 that belong to no fan.
    const int fans = fake.add(device(0x1000, "fans", "S1", "COMMANDER", 40, 1), range(100, 40));
    fake.channel(fans, 0, {8, 8, 8});
    const std::string long_id(128, 'k');
    fake.add(device(0x1, long_id, "S2", "K70", 3, 0), {7, 5, 9});

    auto backend = icue::open_backend(FAST);
    ASSERT_NE(backend, nullptr);
    auto* icue_backend = dynamic_cast<icue::IcueBackend*>(backend.get());
    ASSERT_NE(icue_backend, nullptr);
    const auto& devices = icue_backend->devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].id, "fans");
    EXPECT_EQ(devices[0].led_ids, range(100, 40));
    std::vector<std::uint32_t> fan_numbers(40, 0);
    // LEDs 0 to 7 get fan 1, 8 to 15 fan 2 and 16 to 23 fan 3, since i / 8 counts from zero. The
    // other 16 keep 0, the number for no fan.
    for (int i = 0; i < 24; ++i) fan_numbers[i] = 1 + i / 8;
    EXPECT_EQ(devices[0].fan_numbers, fan_numbers);
    EXPECT_EQ(devices[1].id, long_id);
    // The ids keep the order in which the SDK gave them and are not sorted.
    EXPECT_EQ(devices[1].led_ids, (std::vector<std::uint32_t>{7, 5, 9}));
    EXPECT_EQ(devices[1].fan_numbers, (std::vector<std::uint32_t>{0, 0, 0}));
    {
      auto r = lock_known_devices();
      ASSERT_EQ((*r)->devices.size(), 2u);
      EXPECT_EQ((*r)->devices[0], (KnownDevice{"COMMANDER", "S1", "fans", {8, 8, 8}}));
      EXPECT_TRUE((*r)->changed);
    }
    const std::vector<std::string> open_calls{
        "CorsairConnect context=null",
        "CorsairGetDevices mask=-1 max=64 size=0",
        "CorsairReadDeviceProperty id=fans property=12 index=0",
        "CorsairFreeProperty",
        "CorsairRequestControl id=fans level=1",
        "CorsairGetLedPositions id=fans max=512 size=0",
        "CorsairReadDeviceProperty id=fans property=12 index=0",
        "CorsairFreeProperty",
        "CorsairRequestControl id=" + long_id + " level=1",
        "CorsairGetLedPositions id=" + long_id + " max=512 size=0",
    };
    // The order matters: the channel of "fans" is read before control of any device is requested
    // and again after its LED positions, while the second device has no channels and so no
    // property reads. Control of each device is requested before its positions.
    EXPECT_EQ(fake.calls(), open_calls);

    // Fan 2 of the first device has a correction of its own, the device another.
    const std::vector<Correction> corrections{
        {LightingSource::Icue, "fans", 2, {0.5f, 1.0f, 2.0f}},
        {LightingSource::Icue, "fans", 0, {1.0f, 0.0f, 1.0f}},
        {LightingSource::Aura, long_id, 0, {0.0f, 0.0f, 0.0f}},  // another source's
    };
    // For fan 2 the factors turn 100, 50, 20 into 50, 50, 40. The device's other LEDs take the
    // correction for fan 0 and become 100, 0, 20. The two do not multiply, or fan 2 would lose its
    // green as well.
    LightingFrame frame{std::nullopt, corrections, Rgb{100, 50, 20}, LightingSource::Icue};
    backend->apply(frame);
    const auto applied = fake.calls();
    ASSERT_EQ(applied.size(), 2u);
    std::string first = "CorsairSetLedColors id=fans n=40";
    for (int i = 0; i < 40; ++i) {
      // Indexes 8 to 15 are the second fan's LEDs, ids 108 to 115. Fans 1 and 3 have no correction
      // of their own and use the device's, as do the LEDs without a fan.
      const bool fan2 = i >= 8 && i < 16;
      first += " " + std::to_string(100 + i) + (fan2 ? ":50,50,40,255" : ":100,0,20,255");
    }
    EXPECT_EQ(applied[0], first);
    // The colour arrives unchanged: the only correction with this id belongs to another source, so
    // the id alone must not be enough to match.
    EXPECT_EQ(applied[1], "CorsairSetLedColors id=" + long_id + " n=3 7:100,50,20,255 5:100,50,20,255 9:100,50,20,255");

    EXPECT_FALSE(backend->needs_reopen());
    EXPECT_EQ(icue::session_references(), 1u);
    shut_down(std::move(backend));
    // The scan in front comes from the needs_reopen check above, since the log was last read
    // before it. Control goes back device by device, and the disconnect comes last because the
    // releases need the session.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"CorsairGetDevices mask=-1 max=64 size=0",
                                                     "CorsairReleaseControl id=fans",
                                                     "CorsairReleaseControl id=" + long_id, "CorsairDisconnect"}));
    EXPECT_EQ(icue::session_references(), 0u);
    EXPECT_EQ(fake.unfreed(), 0);
  });
}

TEST(IcueBackend, LedPositionCountsOutOfRange) {
  struct Case {
    const char* name;
    std::size_t leds;
    // The count the fake claims for the device's LED positions, which may disagree with the ids it
    // holds.
    int reported;
    std::size_t used;
  };
  const Case cases[] = {
      {"more positions claimed than the room: the first 512", 512, 600, 512},
      {"a negative count: none", 4, -1, 0},
      {"zero", 4, 0, 0},
      {"exactly the room", 512, 512, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    in_child([&] {
      Icue fake;
      fake.connect(0, 6, 0);
      const int d = fake.add(device(0x1, "strip", "S", "STRIP", 0, 0), range(1, c.leds));
      fake.report_leds(d, c.reported);
      auto backend = icue::open_backend(FAST);
      ASSERT_NE(backend, nullptr);
      const auto& dev = dynamic_cast<icue::IcueBackend&>(*backend).devices().at(0);
      EXPECT_EQ(dev.led_ids.size(), c.used);
      // Both lists have to be equally long, as the fan number at an index belongs to the LED id at
      // the same index.
      EXPECT_EQ(dev.fan_numbers.size(), c.used);
      fake.calls();
      backend->apply(LightingFrame{std::nullopt, {}, Rgb{1, 2, 3}, LightingSource::Icue});
      // Holds for the cases with 0 LEDs too: the colours are still sent, with n=0.
      EXPECT_TRUE(fake.calls().at(0).starts_with("CorsairSetLedColors id=strip n=" + std::to_string(c.used)));
      shut_down(std::move(backend));
    });
  }
}

TEST(IcueBackend, WhatAnSdkWithoutAFunctionGives) {
  struct Case {
    const char* variant;
    // Without the functions for requesting control or reading LED positions a listed device cannot
    // be driven, so the open fails; the absence of any other function here is tolerated.
    bool opens;
  };
  const Case cases[] = {
      {"without_request_control", false}, {"without_led_positions", false}, {"without_get_devices", true},
      {"without_set_led_colors", true},   {"without_release_control", true}, {"without_property", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    in_child([&] {
      Icue fake(variant(c.variant));
      fake.connect(0, 6, 0);
      const int d = fake.add(device(0x1, "dev", "S", "M", 2, 1), {11, 12});
      fake.channel(d, 0, {1});
      auto backend = icue::open_backend(FAST);
      if (!c.opens) {
        EXPECT_EQ(backend, nullptr);
        EXPECT_EQ(icue::session_references(), 0u);  // the reference taken went back
        EXPECT_EQ(fake.calls().back(), "CorsairDisconnect");
        // Leaves only the child's lambda; the loop goes on with the next variant.
        return;
      }
      ASSERT_NE(backend, nullptr);
      // The results of this call and of the reopen check are not tested: with a function absent
      // they only have to return. What counts is that shutdown still ends the session.
      backend->apply(LightingFrame{std::nullopt, {}, Rgb{9, 8, 7}, LightingSource::Icue});
      (void)backend->needs_reopen();
      shut_down(std::move(backend));
      EXPECT_EQ(icue::session_references(), 0u);
      EXPECT_EQ(fake.calls().back(), "CorsairDisconnect");
    });
  }
}

TEST(IcueBackend, ABackendWithoutDevicesAndOneDroppedWithoutShutdown) {
  in_child([] {
    Icue fake;
    fake.connect(0, 6, 0);
    auto backend = icue::open_backend(FAST);
    ASSERT_NE(backend, nullptr);
    EXPECT_TRUE(dynamic_cast<icue::IcueBackend&>(*backend).devices().empty());
    // There is no device to send the colour to, so the call only has to come back.
    backend->apply(LightingFrame{std::nullopt, {}, Rgb{1, 1, 1}, LightingSource::Icue});
    fake.add(device(0x1, "new", "S", "M"));
    EXPECT_TRUE(backend->needs_reopen());  // devices appeared
    // Drops the line of the scan that needs_reopen made, so that only the effect of the destructor
    // is left in the log.
    fake.calls();
    backend.reset();  // the reference goes back, control does not
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"CorsairDisconnect"}));
    EXPECT_EQ(icue::session_references(), 0u);
  });
}

TEST(IcueBackend, NeedsReopenWhenTheSessionIcueOrTheDevicesChange) {
  in_child([] {
    Icue fake;
    fake.connect(0, 6, 0);
    fake.add(device(0x1, "b", "S", "M"));
    fake.add(device(0x1, "a", "S", "M"));
    auto backend = icue::open_backend(FAST);
    ASSERT_NE(backend, nullptr);
    EXPECT_FALSE(backend->needs_reopen());

    // The comparison goes by ids: neither the order nor the type of b, which changes here from 0x1
    // to 0x200, asks for a reopen.
    fake.clear_devices();  // the same devices in another order
    fake.add(device(0x1, "a", "S", "M"));
    fake.add(device(0x200, "b", "S", "M"));
    EXPECT_FALSE(backend->needs_reopen());
    EXPECT_TRUE(icue::controls_board.load());  // refreshed by the check
    fake.add(device(0x1, "c", "S", "M"));
    EXPECT_TRUE(backend->needs_reopen());
    fake.clear_devices();
    fake.add(device(0x1, "a", "S", "M"));
    // A lost device counts as much as an added one: b was there at the open and is not listed now.
    EXPECT_TRUE(backend->needs_reopen());
    fake.add(device(0x1, "b", "S", "M"));
    // The answer does not stick: each check compares the current list with the devices of the
    // open, so it turns false once a and b are both back.
    EXPECT_FALSE(backend->needs_reopen());

    fake.processes.set_running(false);
    EXPECT_TRUE(backend->needs_reopen());
    fake.processes.set_running(true);
    // The same holds for the iCUE process: once it runs again with the session state still
    // connected, the backend can stay.
    EXPECT_FALSE(backend->needs_reopen());

    fake.post_state(4);  // iCUE ends the session, from its own thread
    EXPECT_TRUE(backend->needs_reopen());
    fake.post_state(6);
    // State 6 makes the session count as connected again, without a new acquire.
    EXPECT_FALSE(backend->needs_reopen());
    shut_down(std::move(backend));
  });
}
