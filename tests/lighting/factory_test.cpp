// The backend factory: the families each kind tries and in which order, the
// kind it delivers, the combined ASUS backend; the backends' worker threads.
#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "lighting/backend.hpp"
#include "lighting/factory.hpp"
#include "lighting/worker.hpp"

using namespace qm;
using namespace qm::lighting;

namespace {

using Log = std::vector<std::string>;

// A family's backend that writes what is done to it into the log.
class LoggingBackend final : public LightingBackend {
 public:
  LoggingBackend(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
  void apply(const LightingFrame& frame) override {
    log_.push_back(name_ + " apply " + std::to_string(frame.color.r));
  }
  void shutdown() && override { log_.push_back(name_ + " shutdown"); }
  bool needs_reopen() override { return true; }
  std::optional<std::string_view> problem() override { return "part_problem"; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  Log& log_;
};

// Every family of the factory, each logging its open and giving a backend
// only when it is `present`; iCUE runs as `icue_running` says.
struct FakeFamilies {
  Log log;
  std::set<std::string> present;
  bool icue_running = false;

  FamilyOpen family(std::string name) {
    return [this, name]() -> std::unique_ptr<LightingBackend> {
      log.push_back("open " + name);
      if (!present.contains(name)) return nullptr;
      return std::make_unique<LoggingBackend>(name, log);
    };
  }

  Families families() {
    Families f;
    f.icue_sdk = family("icue_sdk");
    f.node_core = family("node_core");
    f.aura_nvapi = family("aura_nvapi");
    f.aura_com = family("aura_com");
    f.aura_usb = family("aura_usb");
    f.chroma = family("chroma");
    f.govee = family("govee");
    f.dualsense = family("dualsense");
    f.icue_running = [this] { return icue_running; };
    return f;
  }
};

// "aura(aura_nvapi,aura_usb)" for a combined backend, else the family's name.
std::string describe(const LightingBackend& b) {
  if (auto* aura = dynamic_cast<const AuraBackend*>(&b)) {
    std::string out = "aura(";
    for (std::size_t i = 0; i < aura->parts().size(); ++i)
      out += (i ? "," : "") + describe(*aura->parts()[i]);
    return out + ")";
  }
  return dynamic_cast<const LoggingBackend&>(b).name();
}

}  // namespace

TEST(BackendFactory, TriesEachKindsFamiliesInOrderAndDeliversTheKindAskedFor) {
  struct Case {
    const char* what;
    LightingSource kind;
    std::set<std::string> present;
    bool icue_running;
    Log tried;
    std::optional<std::string> delivered;
  };
  using enum LightingSource;
  const Case cases[] = {
      {"the iCUE SDK first", Icue, {"icue_sdk", "node_core"}, true, {"open icue_sdk"}, "icue_sdk"},
      {"no SDK, iCUE runs: nothing, the node core left to iCUE", Icue, {"node_core"}, true, {"open icue_sdk"},
       std::nullopt},
      {"no SDK, iCUE not running: the node core, as icue", Icue, {"node_core"}, false,
       {"open icue_sdk", "open node_core"}, "node_core"},
      {"no SDK and no node core", Icue, {}, false, {"open icue_sdk", "open node_core"}, std::nullopt},
      {"NvAPI cards: the COM SDK is not started", Aura, {"aura_nvapi", "aura_com", "aura_usb"}, false,
       {"open aura_nvapi", "open aura_usb"}, "aura(aura_nvapi,aura_usb)"},
      {"no NvAPI card: the COM cards", Aura, {"aura_com", "aura_usb"}, false,
       {"open aura_nvapi", "open aura_com", "open aura_usb"}, "aura(aura_com,aura_usb)"},
      {"cards only", Aura, {"aura_nvapi"}, false, {"open aura_nvapi", "open aura_usb"}, "aura(aura_nvapi)"},
      {"the board only", Aura, {"aura_usb"}, false, {"open aura_nvapi", "open aura_com", "open aura_usb"},
       "aura(aura_usb)"},
      {"no card and no board", Aura, {}, false, {"open aura_nvapi", "open aura_com", "open aura_usb"},
       std::nullopt},
      {"chroma", Chroma, {"chroma"}, false, {"open chroma"}, "chroma"},
      {"no chroma", Chroma, {"icue_sdk"}, false, {"open chroma"}, std::nullopt},
      {"govee", Govee, {"govee"}, false, {"open govee"}, "govee"},
      {"no govee", Govee, {}, false, {"open govee"}, std::nullopt},
      {"dualsense", Dualsense, {"dualsense"}, false, {"open dualsense"}, "dualsense"},
      {"no dualsense", Dualsense, {"govee"}, false, {"open dualsense"}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeFamilies fake;
    fake.present = c.present;
    fake.icue_running = c.icue_running;
    auto opened = open_backend(c.kind, fake.families());
    EXPECT_EQ(fake.log, c.tried) << c.what;
    ASSERT_EQ(opened.has_value(), c.delivered.has_value()) << c.what;
    if (!opened) continue;
    EXPECT_EQ(opened->kind, c.kind) << c.what;
    ASSERT_NE(opened->backend, nullptr) << c.what;
    EXPECT_EQ(describe(*opened->backend), *c.delivered) << c.what;
    shut_down(std::move(opened->backend));
  }
}

TEST(BackendFactory, AFamilyNotInTheBuildGivesNothing) {
  // No family at all: every kind gives nothing.
  const Families none;
  for (auto kind : {LightingSource::Icue, LightingSource::Aura, LightingSource::Chroma, LightingSource::Govee,
                    LightingSource::Dualsense})
    EXPECT_FALSE(open_backend(kind, none).has_value());

  // Without the iCUE process check, iCUE counts as running: the node core,
  // which iCUE may own, is not opened behind its back.
  FakeFamilies fake;
  fake.present = {"node_core", "aura_usb"};
  Families f = fake.families();
  f.icue_sdk = nullptr;
  f.icue_running = nullptr;
  EXPECT_FALSE(open_backend(LightingSource::Icue, f).has_value());
  // Only the board family is built: the cards are skipped.
  f.aura_nvapi = nullptr;
  f.aura_com = nullptr;
  auto aura = open_backend(LightingSource::Aura, f);
  ASSERT_TRUE(aura.has_value());
  EXPECT_EQ(describe(*aura->backend), "aura(aura_usb)");
  EXPECT_EQ(fake.log, (Log{"open aura_usb"}));
  shut_down(std::move(aura->backend));
}

TEST(BackendFactory, TheApplicationsFactoryLetsAGoveeShutdownFinishFirst) {
  const BackendFactory factory = backend_factory();
  ASSERT_TRUE(factory.open);
  EXPECT_TRUE(factory.shutdown_before_open.contains(LightingSource::Govee));
  EXPECT_FALSE(factory.shutdown_before_open.contains(LightingSource::Dualsense));
}

TEST(AuraBackend, PassesFramesAndTheShutdownToEachPartInOrderAndKeepsTheDefaults) {
  FakeFamilies fake;
  fake.present = {"aura_nvapi", "aura_usb"};
  auto opened = open_backend(LightingSource::Aura, fake.families());
  ASSERT_TRUE(opened.has_value());
  fake.log.clear();
  auto& aura = *opened->backend;
  aura.apply(LightingFrame{.only = {}, .corrections = {}, .color = {7, 0, 0}, .source = LightingSource::Aura});
  // The parts' own answers are not the combined backend's.
  EXPECT_FALSE(aura.needs_reopen());
  EXPECT_FALSE(aura.problem().has_value());
  shut_down(std::move(opened->backend));
  EXPECT_EQ(fake.log, (Log{"aura_nvapi apply 7", "aura_usb apply 7", "aura_nvapi shutdown", "aura_usb shutdown"}));
}

namespace {

std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Makes every thread start of this process fail while it lives: the default
// stack size becomes larger than any address space.
class ThreadsRefused {
 public:
  ThreadsRefused() {
    EXPECT_EQ(pthread_getattr_default_np(&saved_), 0);
    pthread_attr_t huge;
    EXPECT_EQ(pthread_attr_init(&huge), 0);
    EXPECT_EQ(pthread_attr_setstacksize(&huge, std::size_t{1} << 62), 0);
    EXPECT_EQ(pthread_setattr_default_np(&huge), 0);
    pthread_attr_destroy(&huge);
  }
  ~ThreadsRefused() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  ThreadsRefused(const ThreadsRefused&) = delete;
  ThreadsRefused& operator=(const ThreadsRefused&) = delete;

 private:
  pthread_attr_t saved_;
};

}  // namespace

TEST(BackendWorker, RunsNamedAndIsStoppedAndJoinedWithItsOwner) {
  std::mutex m;
  std::condition_variable_any cv;
  std::string name;
  bool ended = false;
  {
    auto worker = start_worker("lighting-keep-alive-sender", [&](std::stop_token stop) {
      std::unique_lock l(m);
      name = thread_name();
      // Waits for nothing but the stop, as a worker between its jobs.
      cv.wait(l, stop, [] { return false; });
      ended = true;
    });
    ASSERT_TRUE(worker.has_value()) << worker.error().message;
    // The owner goes (a backend destroyed without its shutdown).
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(name, "lighting-keep-a");  // the 15 bytes the system keeps
}

TEST(BackendWorker, AnExceptionEndsTheWorkerOnlyAndIsReported) {
  testing::internal::CaptureStderr();
  {
    auto worker = start_worker("thrower", [](std::stop_token) { throw std::runtime_error("device gone"); });
    ASSERT_TRUE(worker.has_value());
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("lighting"), std::string::npos) << err;
  EXPECT_NE(err.find("thrower: device gone"), std::string::npos) << err;
}

TEST(BackendWorker, AThreadThatCannotStartIsAnErrorAndItsBodyNeverRuns) {
  bool ran = false;
  std::expected<std::jthread, WorkerError> worker;
  {
    ThreadsRefused refused;
    worker = start_worker("refused", [&](std::stop_token) { ran = true; });
  }
  ASSERT_FALSE(worker.has_value());
  EXPECT_FALSE(worker.error().message.empty());
  EXPECT_FALSE(ran);
  // Threads start again once the system can make them.
  auto again = start_worker("again", [&](std::stop_token) { ran = true; });
  ASSERT_TRUE(again.has_value());
  again->join();
  EXPECT_TRUE(ran);
}
