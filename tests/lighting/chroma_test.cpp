// The Chroma backend against the fake "RzChromaSDK64.dll": `Init`, the
// effects of every device kind, the notifications from the SDK's own
// thread (also after shutdown) and the problems they give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lighting/chroma.hpp"
#include "lighting/devices.hpp"
#include "sdk_fakes.hpp"
#include "support/eventually.hpp"

using namespace qm;
using namespace qm::lighting;
using namespace std::chrono_literals;

namespace {

const chroma::Timing QUICK{10ms};

struct Chroma {
  test::FakeSdk sdk{"RzChromaSDK64.dll"};
  explicit Chroma(std::int32_t init = 0, std::int32_t registration = 0) {
    sdk.fn<void(std::int32_t, std::int32_t)>("qm_fake_chroma_reset")(init, registration);
    chroma::apps_state.store(chroma::STATE_UNKNOWN);
    chroma::access_state.store(chroma::STATE_UNKNOWN);
  }
  bool post(std::uint32_t message, std::uint64_t first, std::int64_t second) {
    return sdk.fn<int(std::uint32_t, std::uint64_t, std::int64_t)>("qm_fake_chroma_post")(message, first, second) != 0;
  }
  bool registered() { return sdk.fn<int()>("qm_fake_chroma_registered")() != 0; }
  std::vector<std::string> calls() { return test::lines(sdk.log("qm_fake_chroma_log", true)); }
};

LightingFrame frame(Rgb c, std::span<const Correction> corrections = {}) {
  return LightingFrame{std::nullopt, corrections, c, LightingSource::Chroma};
}

// Posts a notification and waits until the event thread has taken it.
void notify(Chroma& fake, std::uint64_t first, std::int64_t second, const std::atomic<std::uint8_t>& state,
            std::uint8_t expected) {
  ASSERT_TRUE(fake.post(0xA000, first, second));
  ASSERT_TRUE(test::eventually([&] { return state.load() == expected; }));
}

}  // namespace

TEST(Chroma, OpensWithItsEventThreadAndColoursEveryDeviceKind) {
  Chroma fake;
  chroma::access_state.store(chroma::STATE_OFF);  // a revocation an earlier backend saw
  const auto start = std::chrono::steady_clock::now();
  auto backend = chroma::open_backend(chroma::Timing{100ms});
  ASSERT_NE(backend, nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);  // the settling wait
  EXPECT_TRUE(dynamic_cast<chroma::ChromaBackend&>(*backend).has_event_thread());
  EXPECT_EQ(chroma::access_state.load(), chroma::STATE_UNKNOWN);
  EXPECT_EQ(backend->problem(), std::nullopt);
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"Init", "RegisterEventNotification"}));
  EXPECT_TRUE(fake.registered());

  const std::vector<Correction> corrections{{LightingSource::Chroma, "synapse", 0, {1.0f, 0.5f, 2.0f}},
                                            {LightingSource::Aura, "synapse", 0, {0.0f, 0.0f, 0.0f}}};
  backend->apply(frame(Rgb{0x10, 0x40, 0x30}, corrections));
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{
                              "CreateKeyboardEffect type=4 colour=0x602010 id=null",
                              "CreateMouseEffect type=6 led=0xFFFF colour=0x602010 id=null",
                              "CreateHeadsetEffect type=1 colour=0x602010 id=null",
                              "CreateMousepadEffect type=4 colour=0x602010 id=null",
                              "CreateKeypadEffect type=5 colour=0x602010 id=null",
                              "CreateChromaLinkEffect type=2 colour=0x602010 id=null",
                          }));

  shut_down(std::move(backend));
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"UnregisterEventNotification", "UnInit"}));
  EXPECT_FALSE(fake.registered());
}

TEST(Chroma, NotificationsBecomeProblems) {
  Chroma fake;
  auto backend = chroma::open_backend(QUICK);
  ASSERT_NE(backend, nullptr);

  testing::internal::CaptureStderr();
  notify(fake, 1, 0, chroma::apps_state, chroma::STATE_OFF);
  EXPECT_EQ(backend->problem(), chroma::APPS_OFF);
  notify(fake, 1, 7, chroma::apps_state, chroma::STATE_ON);
  EXPECT_EQ(backend->problem(), std::nullopt);
  notify(fake, 2, 0, chroma::access_state, chroma::STATE_OFF);
  EXPECT_EQ(backend->problem(), chroma::ACCESS_REVOKED);
  notify(fake, 1, 0, chroma::apps_state, chroma::STATE_OFF);
  EXPECT_EQ(backend->problem(), chroma::APPS_OFF);  // the apps state wins
  // Neither another setting nor another message changes anything.
  ASSERT_TRUE(fake.post(0xA000, 3, 0));
  ASSERT_TRUE(fake.post(0xA001, 1, 1));
  notify(fake, 2, 1, chroma::access_state, chroma::STATE_ON);
  EXPECT_EQ(chroma::apps_state.load(), chroma::STATE_OFF);
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines,
            "[quillmarsh] chroma: Chroma Apps off\n[quillmarsh] chroma: Chroma Apps on\n"
            "[quillmarsh] chroma: access off\n[quillmarsh] chroma: Chroma Apps off\n"
            "[quillmarsh] chroma: access on\n");

  // A revoked backend goes on with its frames; its successor starts without
  // the revocation, while "Chroma Apps" off stays for the process.
  notify(fake, 2, 0, chroma::access_state, chroma::STATE_OFF);
  backend->apply(frame(Rgb{1, 2, 3}));
  shut_down(std::move(backend));
  EXPECT_EQ(chroma::access_state.load(), chroma::STATE_UNKNOWN);
  auto next = chroma::open_backend(QUICK);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->problem(), chroma::APPS_OFF);
  notify(fake, 1, 1, chroma::apps_state, chroma::STATE_ON);
  EXPECT_EQ(next->problem(), std::nullopt);
  shut_down(std::move(next));
}

TEST(Chroma, ANotificationAfterShutdownIsDropped) {
  Chroma fake;
  auto backend = chroma::open_backend(QUICK);
  ASSERT_NE(backend, nullptr);
  shut_down(std::move(backend));
  // The SDK still holds the handle and posts through it from its thread.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(fake.post(0xA000, 1, 0));
  EXPECT_EQ(chroma::apps_state.load(), chroma::STATE_UNKNOWN);

  // A backend dropped without shutdown still ends its event thread.
  auto dropped = chroma::open_backend(QUICK);
  ASSERT_NE(dropped, nullptr);
  dropped.reset();
  ASSERT_TRUE(fake.post(0xA000, 1, 0));
  EXPECT_EQ(chroma::apps_state.load(), chroma::STATE_UNKNOWN);
}

TEST(Chroma, InitDecidesWhetherItOpens) {
  {
    Chroma fake(/*init*/ 87);
    EXPECT_EQ(chroma::open_backend(QUICK), nullptr);
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"Init"}));
  }
  {
    // Registration refused: the backend opens without notifications.
    Chroma fake(0, /*registration*/ 5);
    auto backend = chroma::open_backend(QUICK);
    ASSERT_NE(backend, nullptr);
    EXPECT_FALSE(dynamic_cast<chroma::ChromaBackend&>(*backend).has_event_thread());
    EXPECT_EQ(backend->problem(), std::nullopt);
    EXPECT_FALSE(fake.post(0xA000, 1, 0));  // nothing registered to post to
    backend->apply(frame(Rgb{1, 1, 1}));
    shut_down(std::move(backend));
    const auto calls = fake.calls();
    EXPECT_EQ(calls.front(), "Init");
    EXPECT_EQ(calls.back(), "UnInit");
  }
}
