// Discovery on the fake SDKs, the HID fake, fake Govee lights on 127.0.0.X
// (ports of the test's own) and a loopback Govee cloud: every row of each
// probe's status table, the five at once, discovery beside open outputs,
// and `lighting_discover` behind its gate. Scenarios that load iCUE or
// NvAPI (once per process) run in a child process of their own.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/endpoints.hpp"
#include "key_store/key_store.hpp"
#include "lighting/aura.hpp"
#include "lighting/backend.hpp"
#include "lighting/devices.hpp"
#include "lighting/discovery.hpp"
#include "lighting/govee.hpp"
#include "lighting/govee_backend.hpp"
#include "lighting/govee_json.hpp"
#include "lighting/icue.hpp"
#include "lighting_fixture.hpp"
#include "sdk_fakes.hpp"
#include "support/fake_govee.hpp"
#include "support/fake_hid.hpp"
#include "support/govee_fixture.hpp"

namespace qm::lighting::discovery {
// Readable failures.
void PrintTo(const DiscoveredDevice& d, std::ostream* os) {
  *os << "{" << d.id << ", " << d.name << ", " << d.led_count << ", " << ::testing::PrintToString(d.fans) << "}";
}
void PrintTo(const SourceStatus& s, std::ostream* os) { *os << state_word(s.state) << " " << s.reason; }
}  // namespace qm::lighting::discovery
namespace qm::lighting {
// GoogleTest finds PrintTo through the namespace of the argument, so this one has to stand in
// qm::lighting and the two above in discovery.
void PrintTo(const KnownDevice& d, std::ostream* os) {
  *os << "{" << d.model << ", " << d.serial << ", " << d.id << ", " << ::testing::PrintToString(d.fans) << "}";
}
}  // namespace qm::lighting

using namespace qm;
using namespace qm::lighting;
using namespace qm::lighting::discovery;
using namespace std::chrono_literals;
using platform::hid::Bus;
using platform::hid::DeviceInfo;
using test::FakeGoveeCloud;
using test::FakeGoveeLight;
using test::in_child;
using Report = test::FakeHid::Report;
using Steady = std::chrono::steady_clock;

namespace {

// Given to each fake card, so that the cards in these tests differ only in their name and LED
// table.
constexpr std::uint32_t ASUS = 0x87C11043;

SourceStatus connected() { return SourceStatus::connected(); }
SourceStatus needs(std::string_view reason) { return SourceStatus::needs_action(reason); }
SourceStatus absent() { return SourceStatus::not_installed(); }

// The iCUE side of a scenario: whether its processes appear to run, and the fake SDK with the
// session, devices and channels it reports. The environment variable it sets outlives the object,
// which is one reason its users run in a child process.
struct Icue {
  Icue(bool running, bool installed = true) : processes(running) {
    // Without an installation the variable names a path that does not exist, so loading fails.
    // `sdk` then stays empty, and connect(), add() and channel() must not be called.
    setenv("ICUE_SDK_DLL", installed ? QM_ICUE_FAKE : "/nonexistent/iCUESDK.x64_2019.dll", 1);
    if (installed) sdk.emplace(QM_ICUE_FAKE);
  }
  test::IcueProcesses processes;
  std::optional<test::FakeSdk> sdk;
  // Prepares how the fake answers a later connection: the call's result, the session state that
  // follows and the delay before it. In these tests state 6 grants the session and state 4 refuses
  // it.
  void connect(std::int32_t result, std::int32_t state, int delay_ms = 0) {
    sdk->fn<void(std::int32_t, std::int32_t, int)>("qm_fake_icue_connect")(result, state, delay_ms);
  }
  // Returns the index that channel() takes as its device.
  int add(const std::string& id, const std::string& model, std::int32_t leds, std::uint32_t type = 0x1,
          const std::string& serial = "") {
    // Zeroed first, because the copies below bring no NUL of their own. Each text therefore has to
    // be shorter than its field.
    icue::sdk::DeviceInfo d{};
    d.type = type;
    std::memcpy(d.id, id.data(), id.size());
    std::memcpy(d.model, model.data(), model.size());
    std::memcpy(d.serial, serial.data(), serial.size());
    d.led_count = leds;
    // Two channels are reported for each device, even where a test sets the fans of one or none.
    d.channel_count = 2;
    const std::uint32_t led_ids[] = {1, 2};
    return sdk->fn<int(const icue::sdk::DeviceInfo*, const std::uint32_t*, int)>("qm_fake_icue_add_device")(
        &d, led_ids, 2);
  }
  // One number per fan, its LED count, in the order in which the fans sit on the channel.
  void channel(int device, int channel, std::vector<std::int32_t> fans) {
    sdk->fn<void(int, int, const std::int32_t*, int, std::uint32_t, int, int)>("qm_fake_icue_set_channel")(
        device, channel, fans.data(), static_cast<int>(fans.size()), 0, 0, 0);
  }
  // Returns the logged calls and empties the log, so a second call shows only what happened in
  // between. Without an SDK there is no log, and the list is empty.
  std::vector<std::string> calls() { return sdk ? test::lines(sdk->log("qm_fake_icue_log", true)) : std::vector<std::string>{}; }
};

// Fast waits for the iCUE session; the board's reads as they are.
Reach fast(test::FakeHid& hid) {
  // The deadline limits how long a session that is not granted can hold up a test. A test whose
  // fake grants it later than 300 ms has to raise it.
  Reach r;
  r.hid = &hid;
  r.icue_poll = 10ms;
  r.icue_deadline = 300ms;
  return r;
}

const std::string NODE_CORE = "/dev/hidraw5";
const std::string AURA_BOARD = "/dev/hidraw6";

// The serial matters: it becomes the id `lnc:SER` when the registry does not know the device, and
// it is what a registry entry is matched by.
void add_node_core(test::FakeHid& hid, const std::string& serial = "SER") {
  hid.add(DeviceInfo{NODE_CORE, 0x1B1C, 0x0C1A, 0xFFC0, 1, 0, serial, Bus::Usb});
}
void add_aura_board(test::FakeHid& hid) {
  hid.add(DeviceInfo{AURA_BOARD, 0x0B05, 0x19AF, 0xFF72, 1, 2, "", Bus::Usb});
  hid.respond(AURA_BOARD, [](const Report& w) -> std::vector<Report> {
    // Only this request gets a reply; anything else written to the board stays unanswered.
    if (w[1] != 0xB0) return {};
    Report r(65, 0);
    r[0] = 0xEC;
    r[1] = 0x30;
    // The table starts at byte 4 of the reply, hence the offsets. Four board LEDs and one header
    // of 60 add up to the 64 LEDs the tests expect for the board.
    r[4 + 0x1B] = 4;  // four board LEDs
    r[4 + 2] = 1;     // one header
    r[4 + 6] = 60;    // of 60 LEDs
    return {r};
  });
}
void add_dualsense(test::FakeHid& hid, const std::string& path, bool wired) {
  // A wired pad has interface 3 on USB, a Bluetooth one has no interface number, given as -1.
  hid.add(DeviceInfo{path, 0x054C, 0x0CE6, 1, 5, wired ? 3 : -1, "", wired ? Bus::Usb : Bus::Bluetooth});
}

struct NvApi {
  test::FakeSdk sdk{"nvapi64.dll"};
  // Writes the two things a card is recognised by in these tests, its name and its LED table, and
  // returns its index.
  int card(const std::string& name, std::uint8_t leds) {
    const int g = sdk.fn<int(std::uint32_t)>("qm_fake_nvapi_add_gpu")(ASUS);
    std::vector<std::uint8_t> n(name.begin(), name.end());
    // The name is stored as C text, so it needs its closing NUL.
    n.push_back(0);
    set(g, 0x1000, n);
    std::vector<std::uint8_t> table(64, 0);
    // Byte 2 of the table holds the LED count: card("LED-0116", 3) is later listed with 3 LEDs.
    table[2] = leds;
    set(g, 0x1C00, table);
    return g;
  }
  // Fills a run of registers, one byte each, starting at `first`.
  void set(int g, std::uint16_t first, const std::vector<std::uint8_t>& bytes) {
    sdk.fn<void(int, std::uint16_t, const std::uint8_t*, int)>("qm_fake_nvapi_set_registers")(
        g, first, bytes.data(), static_cast<int>(bytes.size()));
  }
  int inits() { return sdk.fn<int()>("qm_fake_nvapi_inits")(); }
};

struct AuraSdk {
  test::FakeSdk sdk{"libquillmarsh-automation.so"};
  AuraSdk() { sdk.fn<void()>("qm_fake_aura_reset")(); }
  void add(std::uint32_t type, int lights) { sdk.fn<int(std::uint32_t, int)>("qm_fake_aura_add_device")(type, lights); }
  void fail(const char* what) { sdk.fn<void(const char*)>("qm_fake_aura_fail")(what); }
  std::vector<std::string> calls() { return test::lines(sdk.log("qm_fake_aura_log", true)); }
  // Adds the objects still alive to the apartment entries without a matching leave, so 0 means
  // that both are settled. The other counts are fetched only because the fake fills all six.
  int live() {
    int live = 0, bad = 0, foreign = 0, enters = 0, leaves = 0, threads = 0;
    sdk.fn<void(int*, int*, int*, int*, int*, int*)>("qm_fake_aura_counts")(&live, &bad, &foreign, &enters, &leaves,
                                                                          &threads);
    return live + (enters - leaves);
  }
};

struct Chroma {
  test::FakeSdk sdk{"RzChromaSDK64.dll"};
  Chroma() { sdk.fn<void(std::int32_t, std::int32_t)>("qm_fake_chroma_reset")(0, 0); }
  std::vector<std::string> calls() { return test::lines(sdk.log("qm_fake_chroma_log", true)); }
};

DiscoveredDevice device(std::string id, std::string name, std::uint32_t leds = 0, std::vector<std::uint32_t> fans = {}) {
  return DiscoveredDevice{std::move(id), std::move(name), leds, std::move(fans)};
}

// Replaces the whole registry. A failed assertion in here ends only this helper, not the test that
// called it.
void put_known(std::vector<KnownDevice> devices) {
  auto registry = lock_known_devices();
  ASSERT_TRUE(registry);
  (*registry)->devices = std::move(devices);
}

}  // namespace

// ---------------------------------------------------------------------------
// iCUE, then the Lighting Node Core

TEST(DiscoveryIcue, EveryRowOfTheTable) {
  // One row of the table. Without a running iCUE the probe turns to the Node Core on USB; with
  // iCUE running it leaves that device alone, even when the session is refused.
  struct Case {
    const char* name;
    bool installed;
    bool running;
    std::int32_t connect_state;  // 0: not asked
    bool device;
    bool node_core;
    SourceStatus status;
    std::vector<DiscoveredDevice> devices;
    // Kept apart from `node_core`: the first row looks for a device that is not there, and the
    // rows with iCUE running have one plugged in that must not be looked for.
    bool node_core_asked;
  };
  const std::vector<Case> cases = {
      {"not installed, nothing plugged in", false, false, 0, false, false, absent(), {}, true},
      {"not installed, a Node Core", false, false, 0, false, true, connected(),
       {device("lnc:SER", "LIGHTING NODE CORE (USB)")}, true},
      {"installed, iCUE not running", true, false, 0, false, false, needs("icue_not_running"), {}, true},
      {"installed, iCUE not running, a Node Core", true, false, 0, false, true, connected(),
       {device("lnc:SER", "LIGHTING NODE CORE (USB)")}, true},
      {"refused while iCUE runs: no Node Core check", true, true, 4, false, true, needs("icue_not_running"), {}, false},
      {"connected without devices", true, true, 6, false, true, needs("icue_no_devices"), {}, false},
      {"connected with a device", true, true, 6, true, true, connected(), {device("dev1", "H150i", 0, {8, 0, 4})},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    in_child([&] {
      test::FakeHid hid;
      if (c.node_core) add_node_core(hid);
      Icue fake(c.running, c.installed);
      if (c.installed) fake.connect(0, c.connect_state);
      if (c.device) {
        const int d = fake.add("dev1", "H150i", -3);  // a negative count reads as 0
        // The channels are joined into one list, with a negative count read as 0: {8, -1} and {4}
        // give {8, 0, 4}.
        fake.channel(d, 0, {8, -1});
        fake.channel(d, 1, {4});
      }
      const auto r = probe_icue(fast(hid));
      EXPECT_EQ(r.source, LightingSource::Icue);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.devices, c.devices);
      // Listing the HID devices is the first step of the Node Core check, so the number of
      // listings tells whether it took place.
      EXPECT_EQ(hid.enumerations() > 0, c.node_core_asked);
      EXPECT_EQ(hid.open_handles(), 0u);
      EXPECT_EQ(icue::session_references(), 0u);
      // Only a granted session leaves a disconnect to look for.
      if (c.installed && c.connect_state == 6) {
        const auto calls = fake.calls();
        ASSERT_FALSE(calls.empty());
        // The disconnect has to be the last call, after the device properties have been read and
        // freed.
        EXPECT_EQ(calls.back(), "CorsairDisconnect");
        EXPECT_EQ(fake.sdk->fn<int()>("qm_fake_icue_unfreed_properties")(), 0);
      }
    });
  }
}

TEST(DiscoveryIcue, TheListedDevicesGoIntoTheRegistry) {
  in_child([] {
    test::FakeHid hid;
    Icue fake(true);
    fake.connect(0, 6);
    const int d = fake.add("node1", "LIGHTING NODE CORE", 0, 0x1, "AB12");
    fake.channel(d, 0, {8, 8});
    fake.add("gpu", "RTX", 3, icue::sdk::TYPE_GRAPHICS_CARD);
    // Cleared first, so that the true at the end can only come from this listing.
    icue::controls_board.store(false);
    const auto r = probe_icue(fast(hid));
    EXPECT_EQ(r.status, connected());
    ASSERT_EQ(r.devices.size(), 2u);
    auto registry = lock_known_devices();
    ASSERT_TRUE(registry);
    ASSERT_EQ((*registry)->devices.size(), 2u);
    // Model, serial, id and fans are all kept, because a later Node Core check finds its device by
    // them.
    EXPECT_EQ((*registry)->devices[0], (KnownDevice{"LIGHTING NODE CORE", "AB12", "node1", {8, 8}}));
    // The flag records that the listing altered the registry.
    EXPECT_TRUE((*registry)->changed);
    EXPECT_TRUE(icue::controls_board.load());  // the listing saw a graphics card
  });
}

TEST(DiscoveryIcue, TheNodeCoresLayoutFromTheRegistry) {
  in_child([] {
    test::FakeHid hid;
    add_node_core(hid, "ab12");
    Icue fake(false, false);
    // The first entry has the right model but another serial and must be passed over. The second
    // matches although the case differs in both model and serial.
    put_known({{"LIGHTING NODE CORE", "XX99", "other", {1}}, {"Lighting Node Core", "AB12", "mine", {8, 12}}});
    const auto r = probe_icue(fast(hid));
    EXPECT_EQ(r.status, connected());
    // The id and the fans come from the registry entry, the name from the probe, and the LED count
    // is the sum 8 + 12 = 20.
    EXPECT_EQ(r.devices, (std::vector{device("mine", "LIGHTING NODE CORE (USB)", 20, {8, 12})}));
    EXPECT_EQ(hid.opens(NODE_CORE), 1u);
    EXPECT_EQ(hid.open_handles(), 0u);
    EXPECT_TRUE(hid.written(NODE_CORE).empty());  // probed, never driven
  });
}

// ---------------------------------------------------------------------------
// ASUS Aura

TEST(DiscoveryAura, CardsByNvApiWithTheBackendsIdsAndTheSdkLeftAlone) {
  in_child([] {
    test::FakeHid hid;
    NvApi nv;
    nv.card("UNKNOWN-NAME", 4);  // gpu0: not recognised
    // The id keeps the card's own index: it stays gpu1 although gpu0 is not listed.
    nv.card("LED-0116", 3);      // gpu1
    AuraSdk com;
    // The SDK would have a card to offer. It is not asked, since NvAPI has already found one.
    com.add(0x20000, 1);
    const auto r = probe_aura(fast(hid));
    EXPECT_EQ(r.status, connected());
    EXPECT_EQ(r.devices, (std::vector{device("gpu1", "ASUS graphics card", 3)}));
    EXPECT_TRUE(com.calls().empty());
  });
}

TEST(DiscoveryAura, TheSdksCardsTheBoardOrNeither) {
  // No NvAPI card is set up in these rows, so cards can only come from the SDK. The board is
  // looked for either way.
  struct Case {
    const char* name;
    int sdk_cards;
    // The step the fake SDK should fail at, or null for none.
    const char* fail;
    bool board;
    SourceStatus status;
    std::vector<DiscoveredDevice> devices;
  };
  // In the third row the failing SDK costs only its own cards, and the board is still found. SDK
  // cards are listed without an LED count, although the fake gives each two lights.
  const std::vector<Case> cases = {
      {"nothing", 0, nullptr, false, absent(), {}},
      {"two SDK cards", 2, nullptr, false, connected(),
       {device("gpu0", "ASUS graphics card"), device("gpu1", "ASUS graphics card")}},
      {"the SDK fails, a board", 1, "create", true, connected(), {device("board", "ASUS motherboard", 64)}},
      {"a card and a board", 1, nullptr, true, connected(),
       {device("gpu0", "ASUS graphics card"), device("board", "ASUS motherboard", 64)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    in_child([&] {
    test::FakeHid hid;
    if (c.board) add_aura_board(hid);
    AuraSdk com;
    for (int i = 0; i < c.sdk_cards; ++i) com.add(0x20000, 2);
    // Present in every row, so that the first one shows it does not count as a card.
    com.add(0x10000, 3);  // not a graphics card
    if (c.fail) com.fail(c.fail);
    const auto r = probe_aura(fast(hid));
    EXPECT_EQ(r.source, LightingSource::Aura);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.devices, c.devices);
    EXPECT_EQ(com.live(), 0);  // every object released, the apartment left
    EXPECT_EQ(hid.open_handles(), 0u);
    });
  }
}

TEST(DiscoveryAura, TheBoardIsLeftToIcueWhenIcueControlsIt) {
  in_child([] {
  test::FakeHid hid;
  add_aura_board(hid);
  AuraSdk com;
  test::IcueProcesses running(true);
  // The board is left alone when iCUE is running and also controls it. With only the first true,
  // as further down, it is probed as usual.
  icue::controls_board.store(true);
  EXPECT_EQ(probe_aura(fast(hid)).status, absent());
  // The board was not even opened, so the check comes before any access to the device.
  EXPECT_EQ(hid.opens(AURA_BOARD), 0u);
  icue::controls_board.store(false);
  EXPECT_EQ(probe_aura(fast(hid)).status, connected());
  });
}

// ---------------------------------------------------------------------------
// Razer Chroma

TEST(DiscoveryChroma, TheLibraryAndTheLastChromaAppsEvent) {
  Chroma fake;
  const std::vector<DiscoveredDevice> synapse{device("synapse", "Razer (Synapse)")};
  // The same device is expected in each state: switching Chroma apps off changes the status, not
  // the list.
  for (auto [state, status] : {std::pair{chroma::STATE_UNKNOWN, connected()}, std::pair{chroma::STATE_ON, connected()},
                               std::pair{chroma::STATE_OFF, needs("chroma_apps_off")}}) {
    // This stands in for the last event received, which the probe reads instead of starting the
    // SDK to ask.
    chroma::apps_state.store(state);
    const auto r = probe_chroma();
    EXPECT_EQ(r.status, status) << int(state);
    EXPECT_EQ(r.devices, synapse);
  }
  // The state belongs to the whole process and this test has no child of its own, so it is put
  // back for the tests that follow.
  chroma::apps_state.store(chroma::STATE_UNKNOWN);
  EXPECT_TRUE(fake.calls().empty());  // loaded and let go, never initialised
}

// ---------------------------------------------------------------------------
// DualSense

TEST(DiscoveryDualSense, WiredBluetoothNoneOrNoListing) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> pads;  // path, wired
    bool fail;
    SourceStatus status;
    std::vector<DiscoveredDevice> devices;
  };
  // A failed listing reads as no pad, even with a wired one plugged in. With one pad of each kind
  // only the wired one is listed, and the Bluetooth one no longer affects the status.
  const std::vector<Case> cases = {
      {"no listing", {{"/dev/hidraw1", true}}, true, absent(), {}},
      {"none", {}, false, absent(), {}},
      {"Bluetooth only", {{"/dev/hidraw1", false}}, false, needs("dualsense_bluetooth"), {}},
      {"one of each", {{"/dev/hidraw1", false}, {"/dev/hidraw2", true}}, false, connected(),
       {device("/dev/hidraw2", "DualSense", 1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeHid hid;
    // The right vendor and product but another usage, so it must not count as a pad, not even in
    // the row with none.
    hid.add(DeviceInfo{"/dev/hidraw0", 0x054C, 0x0CE6, 1, 2, 3, "", Bus::Usb});  // another collection
    for (const auto& [path, wired] : c.pads) add_dualsense(hid, path, wired);
    hid.fail_enumerate(c.fail);
    const auto r = probe_dualsense(fast(hid));
    EXPECT_EQ(r.source, LightingSource::Dualsense);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.devices, c.devices);
    EXPECT_EQ(hid.open_handles(), 0u);
  }
  EXPECT_EQ(probe_dualsense(Reach{}).status, absent());  // no HID layer
}

// ---------------------------------------------------------------------------
// Govee

class DiscoveryGovee : public test::GoveeLanFixture {
 protected:
  void SetUp() override {
    // The base class comes first, and the shorter wait is then passed on by set_lan_config;
    // changing `config` alone would not reach the LAN code.
    GoveeLanFixture::SetUp();
    config.scan_wait = 200ms;
    govee::set_lan_config(config);
    cloud.add_light({.device = "AA:01", .name = "Desk"});
    cloud.add_light({.device = "AA:02", .name = "Shelf"});
    // The group bears the name of the first light, and the tests below expect that light, AA:01,
    // as its member. The group itself is not listed as a device.
    cloud.add_item(Json{{"device", "G1"}, {"sku", "SameModeGroup"}, {"deviceName", "Desk"}});
  }
  void store_key(const std::string& key) { ASSERT_TRUE(key_store::set(key_store::GOVEE_API_KEY, key)); }
  // A port the cloud cannot be reached at.
  void cloud_unreachable() {
    endpoints::Endpoints e;
    e.govee_cloud = "http://127.0.0.1:1";
    endpoints::set(e);
  }
  // Returns a copy, so the lock is free again on return. A list that cannot be locked reads as
  // empty, which hides the difference from one without entries.
  std::vector<std::string> lan_list() {
    auto cell = lock_govee_lan();
    return cell ? **cell : std::vector<std::string>{};
  }
  std::vector<GoveeGroup> groups() {
    auto cell = lock_govee_groups();
    return cell ? **cell : std::vector<GoveeGroup>{};
  }

  // The cloud accepts only this key. It is declared before the scope that refers to it, and so is
  // destroyed after it.
  FakeGoveeCloud cloud{"KEY"};
  test::GoveeCloudScope scope{cloud};
};

TEST_F(DiscoveryGovee, EveryRowOfTheTable) {
  // One row: what is stored, reachable and answering, and the report expected from it. The fixture
  // serves all rows, so each has to set up its key, lights and address anew.
  struct Case {
    const char* name;
    std::optional<std::string> key;  // none: no key stored
    bool unreachable;
    bool light;
    bool port_busy;
    SourceStatus status;
    std::vector<DiscoveredDevice> devices;
  };
  // A light the cloud did not name is called by its model and address; add_light(5, ...) answers
  // from 127.0.0.5.
  const DiscoveredDevice lan_only = device("BB:09", "H6199 (127.0.0.5)");
  // The order of the reasons shows here. A rejected key is reported even when a LAN light was
  // found, while an unreachable cloud or a taken port matters only when there is nothing to list.
  const std::vector<Case> cases = {
      {"nothing", std::nullopt, false, false, false, needs("govee_no_lan_devices"), {}},
      {"the port taken", std::nullopt, false, true, true, needs("govee_port_busy"), {}},
      {"a LAN light, no key", std::nullopt, false, true, false, connected(), {lan_only}},
      {"a rejected key", "NOPE", false, true, false, needs("govee_key_invalid"), {lan_only}},
      {"the cloud unreachable, nothing else", "KEY", true, false, false, needs("govee_cloud_unreachable"), {}},
      {"the cloud unreachable, a LAN light", "KEY", true, true, false, connected(), {lan_only}},
      {"the cloud's lights", "KEY", false, false, false, connected(),
       {device("AA:01", "Desk"), device("AA:02", "Shelf")}},
      {"the port taken, the cloud's lights", "KEY", false, true, true, connected(),
       {device("AA:01", "Desk"), device("AA:02", "Shelf")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the light of the previous row, which would otherwise answer this row's scan.
    lights.clear();
    if (c.light) add_light(5, "BB:09");
    if (c.key)
      store_key(*c.key);
    else
      ASSERT_TRUE(key_store::remove(key_store::GOVEE_API_KEY));
    // Set in each row, because an earlier one may have pointed the cloud at the unreachable port.
    endpoints::Endpoints e;
    e.govee_cloud = c.unreachable ? "http://127.0.0.1:1" : cloud.base_url();
    endpoints::set(e);
    int blocker = -1;
    // Scan replies come to this port, so while another socket holds it the probe cannot hear any
    // light.
    if (c.port_busy) {  // taken without address reuse
      blocker = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(ports.reply);
      ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    const auto r = probe_govee();
    // Closed before the checks, so the port is free again for the next row.
    if (blocker >= 0) ::close(blocker);
    EXPECT_EQ(r.source, LightingSource::Govee);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.devices, c.devices);
    // The shared list follows the latest scan: a row without an answer has to leave it empty,
    // although an earlier row had put BB:09 there.
    const bool answered = c.light && !c.port_busy;
    EXPECT_EQ(lan_list(), answered ? std::vector<std::string>{"BB:09"} : std::vector<std::string>{});
    // Groups come from the cloud alone, so they need both the accepted key and a reachable
    // address.
    const bool listed = c.key == "KEY" && !c.unreachable;
    EXPECT_EQ(groups().size(), listed ? 1u : 0u);
  }
}

TEST_F(DiscoveryGovee, ALightOnTheLanAndInTheCloudIsListedOnceUnderItsCloudName) {
  // Known to the cloud as Shelf, so it is found twice and must be merged into one entry.
  add_light(5, "AA:02");
  add_light(6, "CC:03", FakeGoveeLight::typical_status(), [](FakeGoveeLight::Options& o) { o.sku = "H6008"; });
  // A reply that names another host than its sender does not count.
  add_light(7, "DD:04", FakeGoveeLight::typical_status(), [](FakeGoveeLight::Options& o) {
    o.scan_replies = std::vector<Json>{Json{{"device", "DD:04"}, {"ip", "127.0.0.99"}, {"sku", "H6199"}}};
  });
  store_key("KEY");
  const auto r = probe_govee();
  EXPECT_EQ(r.status, connected());
  // LAN lights come first, then what only the cloud knows. AA:02 takes its cloud name with a note
  // that it is local, CC:03 has no cloud name and shows model and address, and DD:04 is missing.
  EXPECT_EQ(r.devices, (std::vector{device("AA:02", "Shelf (local network)"), device("CC:03", "H6008 (127.0.0.6)"),
                                    device("AA:01", "Desk")}));
  EXPECT_EQ(lan_list(), (std::vector<std::string>{"AA:02", "CC:03"}));
  EXPECT_EQ(groups(), (std::vector<GoveeGroup>{{"Desk", {"AA:01"}}}));
  for (const auto& l : lights) EXPECT_EQ(l->count("devStatus"), 0u);  // found, never asked or driven

  // probe_all hands both lists on with the key's presence.
  ProbeSet set{[] { return SourceReport{LightingSource::Icue, absent(), {}}; },
               [] { return SourceReport{LightingSource::Aura, absent(), {}}; },
               [] { return SourceReport{LightingSource::Chroma, absent(), {}}; }, [] { return probe_govee(); },
               [] { return SourceReport{LightingSource::Dualsense, absent(), {}}; }};
  // The Govee probe runs a second time here, while the other four are stubs that answer at once.
  const auto all = probe_all(set);
  EXPECT_EQ(all.govee_lan, (std::vector<std::string>{"AA:02", "CC:03"}));
  EXPECT_EQ(all.govee_groups, (std::vector<GoveeGroup>{{"Desk", {"AA:01"}}}));
  EXPECT_TRUE(all.govee_key);
}

// A list whose lock was poisoned stays as it is and reads as empty.
TEST_F(DiscoveryGovee, APoisonedListIsNeitherWrittenNorRead) {
  in_child([this] {
    ASSERT_TRUE(key_store::remove(key_store::GOVEE_API_KEY));  // the cloud's thread is the parent's
    lights.clear();
    add_light(5, "BB:09");
    // The exception leaves the block while the guard is held, and that is what poisons the lock.
    // The child process keeps this from the other tests.
    try {
      auto cell = lock_govee_lan();
      ASSERT_TRUE(cell);
      (*cell)->push_back("stale");
      throw std::runtime_error("failed while holding it");
    } catch (const std::runtime_error&) {
    }
    ProbeSet set;
    // The other four slots only need something to call. Slot 3 is Govee's place in the source
    // order.
    set.fill([] { return SourceReport{}; });
    set[3] = [] { return probe_govee(); };
    const auto r = probe_all(set);
    // The probe itself still succeeds: being unable to store the list does not change what was
    // found.
    EXPECT_EQ(r.sources[3].status, connected());
    EXPECT_TRUE(r.govee_lan.empty());
    EXPECT_FALSE(lock_govee_lan());
    // Each list has its own lock, so the groups stay usable.
    EXPECT_TRUE(lock_govee_groups());
  });
}

// ---------------------------------------------------------------------------
// The probe set

namespace {

// The different delays make the probes finish in another order than the sources have, so a result
// sorted by completion would be noticed.
SourceReport sleeping(LightingSource s, std::chrono::milliseconds d) {
  std::this_thread::sleep_for(d);
  return SourceReport{s, connected(), {}};
}

}  // namespace

TEST(DiscoveryProbeAll, FiveReportsInSourceOrderAndAFailedProbeOnlyFailsItsOwn) {
  ProbeSet set{[] { return sleeping(LightingSource::Icue, 50ms); },
               []() -> SourceReport { throw std::runtime_error("aborted"); },
               [] { return SourceReport{LightingSource::Chroma, needs("chroma_apps_off"), {device("synapse", "x")}}; },
               Probe{},  // no probe at all
               [] { return sleeping(LightingSource::Dualsense, 10ms); }};
  const auto r = probe_all(set);
  EXPECT_TRUE(r.supported);
  ASSERT_EQ(r.sources.size(), 5u);
  EXPECT_EQ(r.sources[0], (SourceReport{LightingSource::Icue, connected(), {}}));
  // A probe that throws returns no report, so the source has to come from its position in the set:
  // slot 1 is Aura. The empty probe in slot 3 becomes Govee in the same way.
  EXPECT_EQ(r.sources[1], (SourceReport{LightingSource::Aura, needs("probe_failed"), {}}));
  EXPECT_EQ(r.sources[2].status, needs("chroma_apps_off"));
  EXPECT_EQ(r.sources[3], (SourceReport{LightingSource::Govee, needs("probe_failed"), {}}));
  EXPECT_EQ(r.sources[4], (SourceReport{LightingSource::Dualsense, connected(), {}}));
}

// The real probes, each on a fake that takes its time: together they take
// about as long as the slowest, not the sum.
class DiscoveryAtOnce : public test::GoveeLanFixture {};

TEST_F(DiscoveryAtOnce, TheSlowestProbeNotTheSum) {
  // Makes the Govee probe one of the slow ones, at about half a second.
  config.scan_wait = 500ms;
  govee::set_lan_config(config);
  in_child([this] {
    test::FakeHid hid;
    add_aura_board(hid);
    // The delay applies to each call, so the request and the reply together take about 500 ms.
    hid.set_call_delay(250ms);  // the board's request and reply
    add_dualsense(hid, "/dev/hidraw1", true);
    Icue fake(true);
    fake.connect(0, 6, 500);  // iCUE grants the session after half a second
    fake.add("dev1", "H150i", 9);
    AuraSdk com;
    Chroma chroma;
    FakeGoveeCloud cloud{"KEY"};
    test::GoveeCloudScope scope{cloud};
    add_light(5, "BB:09");
    Reach reach = fast(hid);
    // The fake grants the session after 500 ms, so the 300 ms deadline set by fast() would run out
    // first.
    reach.icue_deadline = 3s;

    const ProbeSet set = probes(reach);
    Steady::duration sum{}, slowest{};
    // Each probe is first timed alone on the same fakes. This gives the sum and the slowest time
    // that the joint run is measured against.
    for (const auto& p : set) {
      const auto start = Steady::now();
      (void)p();
      const auto took = Steady::now() - start;
      sum += took;
      slowest = std::max(slowest, took);
    }
    const auto start = Steady::now();
    const auto r = probe_all(set);
    const auto took = Steady::now() - start;
    ASSERT_EQ(r.sources.size(), 5u);
    for (const auto& s : r.sources) EXPECT_EQ(s.status, connected()) << source_name(s.source);
    // iCUE, Aura and Govee take about 500 ms each, some 1500 ms together. A smaller sum would mean
    // that a delay did not work and the comparison below says little.
    EXPECT_GE(sum, 1400ms);
    // Running together cannot beat the slowest probe; the tenths allow for variation between two
    // runs.
    EXPECT_GE(took, slowest * 8 / 10);
    // With a sum of 1500 ms the limit is 1050 ms, well above the 500 ms of the slowest probe and
    // well below running one after the other.
    EXPECT_LT(took, sum * 7 / 10) << "sum " << std::chrono::duration<double>(sum).count() << " s";
  });
}

// ---------------------------------------------------------------------------
// Beside the manager's open outputs

class DiscoveryBesideOutputs : public test::GoveeLanFixture {};

TEST_F(DiscoveryBesideOutputs, NeitherTheGoveeOutputNorTheIcueSessionIsDisturbed) {
  in_child([this] {
    test::FakeHid hid;
    Icue fake(true);
    fake.connect(0, 6);
    fake.add("kbd", "K70", 2);
    FakeGoveeCloud cloud{"KEY"};
    test::GoveeCloudScope scope{cloud};
    // The starting colour 1, 2, 3 is what the restore at the end has to bring back.
    auto& light = add_light(5, "BB:09", FakeGoveeLight::typical_status(1, 2, 3));

    // Both outputs are opened before discovery runs, as they would be while the manager drives the
    // lights.
    auto icue_output = icue::open_backend(icue::ConnectTiming{10ms, 300ms});
    ASSERT_TRUE(icue_output);
    auto govee_output = govee::open_backend();
    ASSERT_TRUE(govee_output);
    EXPECT_EQ(icue::session_references(), 1u);
    (void)fake.calls();

    const auto r = probe_all(probes(fast(hid)));
    EXPECT_EQ(r.sources[0].status, connected());
    EXPECT_EQ(r.sources[3].status, connected());
    EXPECT_EQ(r.govee_lan, std::vector<std::string>{"BB:09"});
    // The probe has given back its own reference and left the output's in place. At 0 the session
    // would have been closed under the output.
    EXPECT_EQ(icue::session_references(), 1u);
    for (const auto& call : fake.calls()) {
      EXPECT_NE(call, "CorsairDisconnect");
      EXPECT_EQ(call.find("CorsairConnect"), std::string::npos);  // the open session was shared
    }

    // Both outputs still drive their lights, and the Govee restore still
    // hears the light's status replies.
    LightingFrame frame;
    frame.color = theme::Rgb{9, 8, 7};
    frame.source = LightingSource::Govee;
    govee_output->apply(frame);
    // The command travels over the network, so the light may receive it a moment after apply() has
    // returned.
    ASSERT_TRUE(light.wait_for("colorwc", 1));
    frame.source = LightingSource::Icue;
    icue_output->apply(frame);
    bool set_colours = false;
    // Compares only the start of the line, since the log entry goes on after the function's name.
    for (const auto& call : fake.calls()) set_colours |= call.rfind("CorsairSetLedColors", 0) == 0;
    EXPECT_TRUE(set_colours);
    shut_down(std::move(govee_output));
    // One restore pass: the light's status replies reached the output's socket.
    EXPECT_EQ(light.received("colorwc").size(), 2u);
    EXPECT_TRUE(govee::same_json(light.status(), FakeGoveeLight::typical_status(1, 2, 3)));
    shut_down(std::move(icue_output));
    // The output held the last reference, so shutting it down ends the session.
    EXPECT_EQ(icue::session_references(), 0u);
  });
}

// ---------------------------------------------------------------------------
// The command

class DiscoverCommand : public test::GoveeLanFixture {};

TEST_F(DiscoverCommand, TheGateClosedProbesNothingAndOpenAnswersThePartsKeyOrder) {
  in_child([this] {
    test::FakeHid hid;
    add_dualsense(hid, "/dev/hidraw1", false);
    add_aura_board(hid);
    Icue fake(true);
    fake.connect(0, 6);
    // The quote in the id shows that the text is escaped in the JSON answer.
    const int d = fake.add("dev\"1", "H150i", 5);
    fake.channel(d, 0, {8});
    // Neither this nor the Aura SDK gets a card, so the board is the only Aura device in the
    // answer. They are here to show that the closed gate leaves them alone.
    NvApi nv;
    AuraSdk com;
    Chroma chroma;
    chroma::apps_state.store(chroma::STATE_OFF);
    FakeGoveeCloud cloud{"KEY"};
    test::GoveeCloudScope scope{cloud};
    // The fake cloud has no lights, so the key only shows as `govee_key` and the one Govee device
    // comes from the LAN.
    ASSERT_TRUE(key_store::set(key_store::GOVEE_API_KEY, "KEY"));
    auto& light = add_light(5, "BB:09");
    test::LightingApp app;
    // The command takes its probes from the app, so the set managed here, built on the fakes, is
    // the one it runs.
    app.fx.app.manage(std::make_shared<ProbeSet>(probes(fast(hid))));

    app.close_gate();
    const auto closed = app.call("lighting_discover");
    ASSERT_TRUE(closed.ok);
    EXPECT_EQ(dump_json(closed.value),
              R"j({"supported":false,"sources":[],"govee_groups":[],"govee_lan":[],"govee_key":false})j");
    // The zeros have to be checked before the gate opens, since the second call reaches the same
    // fakes.
    EXPECT_EQ(hid.enumerations(), 0u);
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(nv.inits(), 0);
    EXPECT_TRUE(com.calls().empty());
    EXPECT_TRUE(light.received().empty());
    EXPECT_EQ(cloud.server().request_count(), 0u);

    app.open_gate();
    const auto open = app.call("lighting_discover");
    ASSERT_TRUE(open.ok);
    // Compared as text because the order of keys and sources is part of the answer. `reason`
    // appears only with needs_action.
    EXPECT_EQ(dump_json(open.value),
              R"j({"supported":true,"sources":[)j"
              R"j({"source":"icue","status":{"state":"connected"},"devices":[{"id":"dev\"1","name":"H150i","led_count":5,"fans":[8]}]},)j"
              R"j({"source":"aura","status":{"state":"connected"},"devices":[{"id":"board","name":"ASUS motherboard","led_count":64,"fans":[]}]},)j"
              R"j({"source":"chroma","status":{"state":"needs_action","reason":"chroma_apps_off"},"devices":[{"id":"synapse","name":"Razer (Synapse)","led_count":0,"fans":[]}]},)j"
              R"j({"source":"govee","status":{"state":"connected"},"devices":[{"id":"BB:09","name":"H6199 (127.0.0.5)","led_count":0,"fans":[]}]},)j"
              R"j({"source":"dualsense","status":{"state":"needs_action","reason":"dualsense_bluetooth"},"devices":[]}],)j"
              R"j("govee_groups":[],"govee_lan":["BB:09"],"govee_key":true})j");
    chroma::apps_state.store(chroma::STATE_UNKNOWN);
  });
}

TEST(DiscoverCommandJson, AFailedJobAnswersSupportedWithNothing) {
  // A default result says supported with empty lists, which sets a failed job apart from a closed
  // gate, where supported is false.
  LightingDiscovery none;
  EXPECT_EQ(dump_json(to_json(none)),
            R"j({"supported":true,"sources":[],"govee_groups":[],"govee_lan":[],"govee_key":false})j");
  none.govee_groups = {{"Desk", {"a", "b"}}};
  none.sources = {{LightingSource::Aura, absent(), {}}};
  EXPECT_EQ(dump_json(to_json(none)),
            R"j({"supported":true,"sources":[{"source":"aura","status":{"state":"not_installed"},"devices":[]}],)j"
            R"j("govee_groups":[{"name":"Desk","members":["a","b"]}],"govee_lan":[],"govee_key":false})j");
}
