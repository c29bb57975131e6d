// The factory's icue, aura and chroma steps on the fake SDKs and the HID
// fake: what each kind delivers, and that what it gives up goes back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lighting/aura.hpp"
#include "lighting/aura_usb.hpp"
#include "lighting/chroma.hpp"
#include "lighting/devices.hpp"
#include "lighting/factory.hpp"
#include "lighting/icue.hpp"
#include "lighting/lnc.hpp"
#include "sdk_fakes.hpp"
#include "support/fake_hid.hpp"

using namespace qm;
using namespace qm::lighting;
using namespace std::chrono_literals;
using platform::hid::Bus;
using platform::hid::DeviceInfo;
using test::in_child;
using Report = test::FakeHid::Report;

namespace {

// Used by families() alone; the tests that open the application's own families keep the real
// connect timing.
const icue::ConnectTiming FAST{std::chrono::milliseconds(10), std::chrono::milliseconds(300)};

// The library is held in an optional so that ICUE_SDK_DLL is set before the constructor body opens
// it; a plain member would be opened first. The variable is not restored afterwards, so the tests
// create this inside in_child.
struct IcueFake {
  IcueFake(const std::string& path, bool running) : processes(running) {
    setenv("ICUE_SDK_DLL", path.c_str(), 1);
    sdk.emplace(path);
  }
  test::IcueProcesses processes;
  std::optional<test::FakeSdk> sdk;
  // Call this before open_backend, which connects while it opens. The tests use result 0 with
  // state 6 for a session that is granted and with state 4 for one that is refused.
  void connect(std::int32_t result, std::int32_t state) {
    sdk->fn<void(std::int32_t, std::int32_t, int)>("qm_fake_icue_connect")(result, state, 0);
  }
  // The id is copied without a length check, so it must be shorter than the id field; the zeroed
  // struct then supplies the terminator.
  void add(const std::string& id, std::uint32_t type = 0x1) {
    icue::sdk::DeviceInfo d{};
    d.type = type;
    std::memcpy(d.id, id.data(), id.size());
    const std::uint32_t leds[] = {1, 2};
    sdk->fn<int(const icue::sdk::DeviceInfo*, const std::uint32_t*, int)>("qm_fake_icue_add_device")(&d, leds, 2);
  }
  std::vector<std::string> calls() { return test::lines(sdk->log("qm_fake_icue_log", true)); }
};

const std::string NODE_CORE = "/dev/hidraw5";
const std::string AURA_BOARD = "/dev/hidraw6";

void add_node_core(test::FakeHid& hid) {
  hid.add(DeviceInfo{NODE_CORE, 0x1B1C, 0x0C1A, 0xFFC0, 1, 0, "SER", Bus::Usb});
}
void add_aura_board(test::FakeHid& hid) {
  hid.add(DeviceInfo{AURA_BOARD, 0x0B05, 0x19AF, 0xFF72, 1, 2, "", Bus::Usb});
  // Only a report whose second byte is 0xB0 gets an answer; other writes are recorded without a
  // reply. The handler reads that byte unchecked, so a write needs at least two bytes.
  hid.respond(AURA_BOARD, [](const Report& w) -> std::vector<Report> {
    if (w[1] != 0xB0) return {};
    Report r(65, 0);
    r[0] = 0xEC;
    r[1] = 0x30;
    // The offset 0x1B counts from byte 4 of the reply, so the LED count lands in byte 31; the
    // other bytes stay zero.
    r[4 + 0x1B] = 4;  // four board LEDs
    return {r};
  });
}

// The real families of these kinds, with the HID devices of `hid`.
Families families(test::FakeHid& hid) {
  // The HID steps capture the fake by reference, so it must outlive the returned value and the
  // calls made through it.
  Families f;
  f.icue_running = [] { return icue::is_running(); };
  f.icue_sdk = [] { return icue::open_backend(FAST); };
  f.node_core = [&hid] { return lnc::open_backend(hid); };
  f.aura_nvapi = [] { return aura::open_gpu_backend(); };
  f.aura_com = [] { return aura::open_com_backend(); };
  f.aura_usb = [&hid] { return aura_usb::open_backend(hid); };
  return f;
}

// The member initialiser opens the library before the constructor body runs, so the reset has a
// library to act on and comes before a test adds devices.
struct AuraSdk {
  test::FakeSdk sdk{"libquillmarsh-automation.so"};
  AuraSdk() { sdk.fn<void()>("qm_fake_aura_reset")(); }
  int add(std::uint32_t type, int lights) { return sdk.fn<int(std::uint32_t, int)>("qm_fake_aura_add_device")(type, lights); }
  std::vector<std::string> calls() { return test::lines(sdk.log("qm_fake_aura_log", true)); }
};

}  // namespace

TEST(FactoryIcue, TheSdksBackendWhenIcueGivesOneEvenWithoutDevices) {
  for (const bool with_device : {true, false}) {
    SCOPED_TRACE(with_device ? "a device" : "no device");
    in_child([&] {
      IcueFake fake(QM_ICUE_FAKE, true);
      fake.connect(0, 6);
      if (with_device) fake.add("kbd");
      auto opened = open_backend(LightingSource::Icue);  // the application's families
      ASSERT_TRUE(opened);
      EXPECT_EQ(opened->kind, LightingSource::Icue);
      auto* backend = dynamic_cast<icue::IcueBackend*>(opened->backend.get());
      ASSERT_NE(backend, nullptr);
      // An empty device list still counts as a successful opening, unlike the Aura kind, which
      // opens nothing when it finds no device.
      EXPECT_EQ(backend->devices().size(), with_device ? 1u : 0u);
      // The backend is moved away here, so the raw pointer above must not be used afterwards.
      shut_down(std::move(opened->backend));
      EXPECT_EQ(icue::session_references(), 0u);
    });
  }
}

TEST(FactoryIcue, WhileIcueRunsWithoutItsSdkNothingIsOpened) {
  in_child([] {
    test::FakeHid hid;
    add_node_core(hid);
    test::IcueProcesses running(true);
    // The path cannot be loaded although the process check reports iCUE as running. The Node Core
    // is present, so the zero opens below show that it was passed over and not merely absent.
    setenv("ICUE_SDK_DLL", "/nonexistent/iCUESDK.x64_2019.dll", 1);
    EXPECT_FALSE(open_backend(LightingSource::Icue, families(hid)));
    EXPECT_EQ(hid.opens(NODE_CORE), 0u);
  });
}

TEST(FactoryIcue, TheNodeCoreWhenIcueDoesNotRun) {
  in_child([] {
    test::FakeHid hid;
    add_node_core(hid);
    // The fake SDK can be loaded here, so an empty call log proves that the process check alone
    // decides against it.
    IcueFake fake(QM_ICUE_FAKE, false);
    auto opened = open_backend(LightingSource::Icue, families(hid));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->kind, LightingSource::Icue);
    EXPECT_NE(dynamic_cast<lnc::LncBackend*>(opened->backend.get()), nullptr);
    EXPECT_TRUE(fake.calls().empty());  // iCUE was not even asked
    shut_down(std::move(opened->backend));
    EXPECT_EQ(hid.open_handles(), 0u);

    // No controller either: nothing.
    hid.unplug(NODE_CORE);
    EXPECT_FALSE(open_backend(LightingSource::Icue, families(hid)));
  });
}

TEST(FactoryIcue, ARefusedSessionGoesBackBeforeTheFallBack) {
  in_child([] {
    test::FakeHid hid;
    add_node_core(hid);
    IcueFake fake(QM_ICUE_FAKE, true);
    fake.connect(0, 4);  // refused
    EXPECT_FALSE(open_backend(LightingSource::Icue, families(hid)));  // iCUE runs: no Node Core
    // The whole log is compared, so a refused connection must be closed exactly once, with no
    // further SDK call.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"CorsairConnect context=null", "CorsairDisconnect"}));
    EXPECT_EQ(icue::session_references(), 0u);
    EXPECT_EQ(hid.opens(NODE_CORE), 0u);
  });
}

TEST(FactoryAura, NvApiCardsLeaveTheAuraSdkAlone) {
  in_child([] {
    test::FakeSdk nv("nvapi64.dll");
    const int g = nv.fn<int(std::uint32_t)>("qm_fake_nvapi_add_gpu")(0x86A21043);
    const std::uint8_t name[] = "LED-0116";
    // Length 9 covers the eight characters of the name and its terminating zero.
    nv.fn<void(int, std::uint16_t, const std::uint8_t*, int)>("qm_fake_nvapi_set_registers")(g, 0x1000, name, 9);
    const std::uint8_t config[] = {0, 0, 2};
    // Three bytes are written from 0x1C00 on, which puts the value 2 at 0x1C02.
    nv.fn<void(int, std::uint16_t, const std::uint8_t*, int)>("qm_fake_nvapi_set_registers")(g, 0x1C00, config, 3);
    AuraSdk com;
    // This card gives the Aura SDK something to offer, so its empty log below shows that the NvAPI
    // result took precedence.
    com.add(0x20000, 1);

    auto opened = open_backend(LightingSource::Aura);  // the application's families
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->kind, LightingSource::Aura);
    auto* aura = dynamic_cast<AuraBackend*>(opened->backend.get());
    ASSERT_NE(aura, nullptr);
    ASSERT_EQ(aura->parts().size(), 1u);  // no Aura USB controller on this machine
    EXPECT_NE(dynamic_cast<aura::AuraGpuBackend*>(aura->parts()[0].get()), nullptr);
    EXPECT_TRUE(com.calls().empty());  // the worker never started
    shut_down(std::move(opened->backend));
  });
}

TEST(FactoryAura, TheSdksCardsAndTheBoardInOneBackend) {
  in_child([] {
    test::FakeHid hid;
    add_aura_board(hid);
    // No NvAPI fake is loaded in this test, so the graphics card can only come from the Aura SDK.
    AuraSdk com;
    com.add(0x20000, 2);
    auto opened = open_backend(LightingSource::Aura, families(hid));
    ASSERT_TRUE(opened);
    auto* aura = dynamic_cast<AuraBackend*>(opened->backend.get());
    ASSERT_NE(aura, nullptr);
    // The order matters to the casts below: the card's part comes first, the board's second.
    ASSERT_EQ(aura->parts().size(), 2u);
    EXPECT_NE(dynamic_cast<aura::AuraComBackend*>(aura->parts()[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<aura_usb::AuraUsbBackend*>(aura->parts()[1].get()), nullptr);
    opened->backend->apply(LightingFrame{std::nullopt, {}, Rgb{7, 8, 9}, LightingSource::Aura});
    shut_down(std::move(opened->backend));
    // The colour is packed with red in the lowest byte, so {7, 8, 9} reads back as 0x090807. It is
    // read after shut_down, so it is what the backend leaves behind.
    EXPECT_EQ(com.sdk.fn<std::uint32_t(int, int)>("qm_fake_aura_colour")(0, 1), 0x090807u);
    // The board went back to the SDK: its last report is the frame's colour.
    const auto written = hid.written(AURA_BOARD);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back().bytes[1], 0x40);
    // Byte 5 holds the red channel, 7 in the frame applied above.
    EXPECT_EQ(written.back().bytes[5], 7);
    EXPECT_EQ(hid.open_handles(), 0u);
  });
}

TEST(FactoryAura, NothingWithoutCardsOrBoard) {
  in_child([] {
    test::FakeHid hid;
    // The SDK itself loads; with no card in it and no board on the HID fake, neither part can be
    // built and the factory returns nothing.
    AuraSdk com;  // no devices
    EXPECT_FALSE(open_backend(LightingSource::Aura, families(hid)));
  });
}

TEST(FactoryChroma, TheSdksBackendAfterItsSettlingTime) {
  test::FakeSdk sdk("RzChromaSDK64.dll");
  sdk.fn<void(std::int32_t, std::int32_t)>("qm_fake_chroma_reset")(0, 0);
  // The clock starts before the opening because the two seconds are spent inside open_backend.
  // Only the lower bound is checked, so a slow machine does not fail the test.
  const auto start = std::chrono::steady_clock::now();
  auto opened = open_backend(LightingSource::Chroma);
  ASSERT_TRUE(opened);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(opened->kind, LightingSource::Chroma);
  EXPECT_NE(dynamic_cast<chroma::ChromaBackend*>(opened->backend.get()), nullptr);
  shut_down(std::move(opened->backend));
}
