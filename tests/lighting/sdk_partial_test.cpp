// Vendor SDKs that lack functions (a Chroma SDK without notifications,
// UnInit or some effects; an automation layer without its release), and a
// machine without NvAPI: each gives what the backends make of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lighting/aura.hpp"
#include "lighting/aura_usb.hpp"
#include "lighting/chroma.hpp"
#include "lighting/devices.hpp"
#include "sdk_fakes.hpp"
#include "support/fake_hid.hpp"

using namespace qm;
using namespace qm::lighting;
using namespace std::chrono_literals;
using Report = test::FakeHid::Report;

TEST(PartialChroma, MissingFunctionsAreSkipped) {
  // This handle keeps the library loaded past shut_down, so the log is still there to read once
  // the backend is gone.
  test::FakeSdk sdk("RzChromaSDK64.dll");
  sdk.fn<void(std::int32_t, std::int32_t)>("qm_fake_chroma_reset")(0, 0);
  auto backend = chroma::open_backend(chroma::Timing{0ms});
  ASSERT_NE(backend, nullptr);
  EXPECT_FALSE(dynamic_cast<chroma::ChromaBackend&>(*backend).has_event_thread());
  backend->apply(LightingFrame{std::nullopt, {}, Rgb{1, 2, 3}, LightingSource::Chroma});
  backend->apply(LightingFrame{std::nullopt, {}, Rgb{4, 5, 6}, LightingSource::Chroma});
  shut_down(std::move(backend));
  const auto calls = test::lines(sdk.log("qm_fake_chroma_log", true));
  // Rgb{1, 2, 3} is logged as 0x030201, so red sits in the lowest byte. Each apply gives four
  // calls, and the list ends with the second colour's last effect: shutting down adds no line.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "Init",
                       "CreateKeyboardEffect type=4 colour=0x030201 id=null",
                       "CreateHeadsetEffect type=1 colour=0x030201 id=null",
                       "CreateMousepadEffect type=4 colour=0x030201 id=null",
                       "CreateChromaLinkEffect type=2 colour=0x030201 id=null",
                       "CreateKeyboardEffect type=4 colour=0x060504 id=null",
                       "CreateHeadsetEffect type=1 colour=0x060504 id=null",
                       "CreateMousepadEffect type=4 colour=0x060504 id=null",
                       "CreateChromaLinkEffect type=2 colour=0x060504 id=null",
                   }));
}

TEST(PartialAutomation, ALayerWithoutItsReleaseIsNotAvailable) {
  // A default-constructed expected holds the value 0, so ASSERT_FALSE also fails if the thread
  // never stored its result. The join comes before the read.
  std::expected<std::size_t, automation::Status> count;
  std::thread([&] { count = aura::count_cards(); }).join();
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), automation::NOT_AVAILABLE);
  EXPECT_EQ(aura::open_com_backend(), nullptr);

  // The board then rests in its colour at shutdown.
  {
    // The lock ends with this block, before the backend opens and shuts down.
    auto rest = lock_board_rest();
    ASSERT_TRUE(rest);
    **rest = Rgb{0x20, 0x40, 0x60};
  }
  test::FakeHid hid;
  hid.add(platform::hid::DeviceInfo{"/dev/hidraw2", 0x0B05, 0x1939, 0xFF72, 1, 0, "", platform::hid::Bus::Usb});
  // Only a request with 0xB0 in its second byte gets a reply, and other writes get none. The flag
  // set to 1 lands at index 31 of the 65 bytes.
  hid.respond("/dev/hidraw2", [](const Report& w) -> std::vector<Report> {
    if (w[1] != 0xB0) return {};
    Report r(65, 0);
    r[0] = 0xEC;
    r[1] = 0x30;
    r[4 + 0x1B] = 1;
    return {r};
  });
  auto backend = aura_usb::open_backend(hid);
  ASSERT_NE(backend, nullptr);
  shut_down(std::move(backend));
  const auto w = hid.written("/dev/hidraw2");
  ASSERT_FALSE(w.empty());
  // The expected report is zero after its first eight bytes and carries the rest colour at offsets
  // 5 to 7. It is compared with the last write, so nothing may follow it.
  Report rest(65, 0);
  const std::uint8_t bytes[] = {0xEC, 0x40, 0x84, 0, 1, 0x20, 0x40, 0x60};
  std::copy(std::begin(bytes), std::end(bytes), rest.begin());
  EXPECT_EQ(w.back().bytes, rest);
}

TEST(NoNvApi, NoCardsAndNothingLoaded) {
  // Failed checks in here reach the parent only through the child's exit code.
  test::in_child([] {
    EXPECT_EQ(aura::load_nvapi(), nullptr);
    EXPECT_TRUE(aura::find_nvidia_gpus().empty());
    EXPECT_EQ(aura::open_gpu_backend(), nullptr);
  });
}
