// What backends share: the colour of one target in a frame, the fan number
// of each LED, slots that shut their backend down, the known-device form and
// the iCUE process check on a fixture process table and on the real one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>

#include "lighting/backend.hpp"
#include "lighting/devices.hpp"
#include "platform/proc.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
using namespace qm::lighting;

namespace {

constexpr auto I = LightingSource::Icue;
constexpr auto G = LightingSource::Govee;

// Fan 0 stands for the whole device; the three floats are the gains for red, green and blue.
Correction corr(LightingSource s, std::string id, std::uint32_t fan, float r, float g, float b) {
  return Correction{s, std::move(id), fan, {r, g, b}};
}

}  // namespace

// The table fixes the order of the decisions: an only list without a match gives black, then the
// fan's own row counts, then the device's fan 0 row, and without either the colour stays. Gains
// multiply, and the result is rounded and clamped to 0..255.
TEST(ColorForTarget, GainsAndOnlyListsAsATable) {
  const std::vector<Correction> corrections{
      corr(I, "dev", 2, 0.5f, 1.0f, 0.0f),   // fan 2 of dev
      corr(I, "dev", 0, 0.25f, 0.5f, 0.75f), // the whole of dev
      corr(G, "dev", 0, 0.0f, 0.0f, 0.0f),   // same id, other source
      corr(I, "big", 0, 1.5f, 1.0f, 1.0f),   // out of range: a view's trial gain
      corr(I, "nan", 0, std::numeric_limits<float>::quiet_NaN(), -1.0f, 1.0f),
      corr(I, "dup", 0, 0.5f, 0.5f, 0.5f),
      corr(I, "dup", 0, 0.1f, 0.1f, 0.1f),   // a later duplicate: the first one counts
  };
  // The cases hold spans on these vectors, so they have to outlive the table.
  const std::vector<Target> only_dev_fan1{{I, "dev", 1}};
  const std::vector<Target> only_dev_all{{I, "dev", 0}};
  const std::vector<Target> only_other_source{{G, "dev", 0}};
  // An empty list is not the same as no list: it lights nothing, while nullopt sets no limit.
  const std::vector<Target> none{};
  struct Case {
    const char* what;
    std::optional<std::span<const Target>> only;
    std::string id;
    std::uint32_t fan;
    Rgb color;
    Rgb want;
  };
  // With the device row this gives 200 × 0.25 = 50, 100 × 0.5 = 50 and 51 × 0.75 = 38.25, rounded
  // to 38.
  const Rgb c{200, 100, 51};
  const Case cases[] = {
      {"fan with its own row", std::nullopt, "dev", 2, c, {100, 100, 0}},
      {"other fan takes the device row", std::nullopt, "dev", 1, c, {50, 50, 38}},
      {"fan 0 takes the device row", std::nullopt, "dev", 0, c, {50, 50, 38}},
      {"no row: unchanged", std::nullopt, "other", 3, c, c},
      {"device ids match exactly", std::nullopt, "DEV", 2, c, c},
      {"gain 1.5 on 200 clamps", std::nullopt, "big", 0, c, {255, 100, 51}},
      {"half rounds away from zero", std::nullopt, "dev", 1, {2, 1, 2}, {1, 1, 2}},
      {"NaN and negative gains give 0", std::nullopt, "nan", 0, c, {0, 0, 51}},
      {"first of two duplicates", std::nullopt, "dup", 0, c, {100, 50, 26}},
      {"only: exact fan lights", only_dev_fan1, "dev", 1, c, {50, 50, 38}},
      {"only: other fan is black", only_dev_fan1, "dev", 2, c, {0, 0, 0}},
      {"only: fan 0 entry lights every fan", only_dev_all, "dev", 2, c, {100, 100, 0}},
      {"only: fan 0 entry lights the device", only_dev_all, "dev", 0, c, {50, 50, 38}},
      {"only: target of fan 0 needs a fan-0 entry", only_dev_fan1, "dev", 0, c, {0, 0, 0}},
      {"only: other source does not match", only_other_source, "dev", 0, c, {0, 0, 0}},
      {"only: empty list is all black", none, "other", 0, c, {0, 0, 0}},
  };
  for (const auto& k : cases) {
    // Every frame is for I, so the all-zero row that G has for the same id must not darken
    // anything.
    LightingFrame frame{k.only, corrections, k.color, I};
    EXPECT_EQ(color_for_target(frame, k.id, k.fan), k.want) << k.what;
  }
}

TEST(ColorForTarget, PackedFormHasRedInTheLowByte) {
  EXPECT_EQ(packed_color(Rgb{0x12, 0x34, 0x56}), 0x563412u);
}

// Each fan repeats its position, counted from 1, once per LED, and the result has exactly leds
// entries. An empty fan still uses up its number: {0, 2, 0, 1} gives 2, 2, 4. Zero marks LEDs
// beyond the last fan.
TEST(LedFanNumbers, AsATable) {
  struct Case {
    std::vector<std::uint32_t> fans;
    std::size_t leds;
    std::vector<std::uint32_t> want;
  };
  const Case cases[] = {
      {{2, 3}, 5, {1, 1, 2, 2, 2}},
      {{2, 3}, 7, {1, 1, 2, 2, 2, 0, 0}},  // padded
      {{2, 3}, 3, {1, 1, 2}},              // cut
      {{0, 2, 0, 1}, 3, {2, 2, 4}},        // empty fans emit nothing
      {{}, 3, {0, 0, 0}},
      {{4}, 0, {}},
  };
  for (const auto& k : cases) EXPECT_EQ(led_fan_numbers(k.fans, k.leds), k.want);
}

namespace {

// The count lives outside the backends because it is read after they are gone; it has to outlive
// every slot that refers to it.
struct Recorder {
  std::atomic<int> shutdowns{0};
};

class CountingBackend final : public LightingBackend {
 public:
  explicit CountingBackend(Recorder& r) : r_(r) {}
  void apply(const LightingFrame&) override {}
  // Counted here and not in a destructor, so a backend destroyed without its shutdown would show
  // as a missing count.
  void shutdown() && override { ++r_.shutdowns; }

 private:
  Recorder& r_;
};

}  // namespace

TEST(BackendSlot, ADroppedOrReplacedSlotShutsItsBackendDownOnce) {
  Recorder r;
  {
    BackendSlot a(I, std::make_unique<CountingBackend>(r));
    BackendSlot b(G, std::make_unique<CountingBackend>(r));
    // b is left empty by the move, so its own end adds nothing to the count.
    a = std::move(b);  // a's first backend goes
    EXPECT_EQ(r.shutdowns, 1);
    BackendSlot c(std::move(a));
    auto taken = c.release();  // the slot no longer owns it
    shut_down(std::move(taken));
    EXPECT_EQ(r.shutdowns, 2);
  }
  // a, b and c have all ended by now, each emptied by a move or by release(), so the count stays
  // at 2.
  EXPECT_EQ(r.shutdowns, 2);
  {
    std::vector<BackendSlot> slots;
    slots.emplace_back(I, std::make_unique<CountingBackend>(r));
    slots.emplace_back(G, std::make_unique<CountingBackend>(r));
    // Erasing the front moves the second slot onto the first, which shuts down the first backend;
    // the emptied last slot is then destroyed without effect.
    slots.erase(slots.begin());
    EXPECT_EQ(r.shutdowns, 3);
  }
  EXPECT_EQ(r.shutdowns, 4);
}

TEST(KnownDevices, StoredFormRoundTripsInKeyOrder) {
  // The second device covers the edges: an empty serial, a quote in the id that needs escaping,
  // and no fans.
  const std::vector<KnownDevice> devices{{"LIGHTING NODE CORE", "S1", "{dev-1}", {8, 0, 16}}, {"M", "", "x\"y", {}}};
  const std::string text = write_known_devices(devices);
  EXPECT_EQ(text,
            R"([{"model":"LIGHTING NODE CORE","serial":"S1","id":"{dev-1}","fans":[8,0,16]},)"
            R"({"model":"M","serial":"","id":"x\"y","fans":[]}])");
  EXPECT_EQ(read_known_devices(text), devices);
  EXPECT_EQ(write_known_devices({}), "[]");
  // Reading is looser than writing: keys may come in another order, an unknown key is ignored and
  // so are spaces around the list.
  EXPECT_EQ(read_known_devices(R"( [{"fans":[1],"id":"a","serial":"b","model":"c","extra":true}] )"),
            (std::vector<KnownDevice>{{"c", "b", "a", {1}}}));
  // Refused are, among others, a missing fans key, a negative or fractional count, 4294967296,
  // which is one more than 32 bits hold, and a second value after the list.
  for (const char* bad : {"", "{}", "[1]", R"([{"model":"c","serial":"b","id":"a"}])",
                          R"([{"model":"c","serial":"b","id":"a","fans":[-1]}])",
                          R"([{"model":"c","serial":"b","id":"a","fans":[1.5]}])",
                          R"([{"model":"c","serial":"b","id":"a","fans":[4294967296]}])",
                          R"([{"model":1,"serial":"b","id":"a","fans":[]}])", "[] []"})
    EXPECT_FALSE(read_known_devices(bad)) << bad;
}

// These cells belong to the process, so the test expects that nothing has written to them earlier
// in the same run.
TEST(KnownDevices, CellsStartEmpty) {
  {
    auto g = lock_board_rest();
    ASSERT_TRUE(g);
    EXPECT_EQ(**g, Rgb{});
  }
  {
    auto sel = lock_govee_selection();
    ASSERT_TRUE(sel);
    EXPECT_FALSE(**sel);
  }
  {
    auto session = icue::lock_session();
    ASSERT_TRUE(session);
    EXPECT_EQ(**session, 0u);
  }
  EXPECT_EQ(icue::session_state.load(), 0);
  EXPECT_FALSE(icue::controls_board.load());
  EXPECT_TRUE(aura::i2c_lock().has_value());
  EXPECT_EQ(chroma::apps_state.load(), chroma::STATE_UNKNOWN);
  EXPECT_EQ(chroma::access_state.load(), chroma::STATE_UNKNOWN);
}

namespace {

// Points the process lookup at a temporary directory for as long as the object lives. The
// destructor body runs before dir is removed, so the root is back to the default by then.
struct ProcRoot {
  test::TempDir dir;
  ProcRoot() { platform::proc::set_root(dir.path()); }
  ~ProcRoot() { platform::proc::set_root(std::nullopt); }
  void process(int pid, const std::string& comm) { test::write_file(dir / std::to_string(pid) / "comm", comm + "\n"); }
};

}  // namespace

TEST(IcueIsRunning, OnAFixtureProcessTable) {
  {
    ProcRoot p;
    p.process(1, "systemd");
    p.process(20, "icue.EXE");
    EXPECT_TRUE(icue::is_running());
  }
  {
    ProcRoot p;
    p.process(1, "systemd");
    // These three differ from the wanted name by a suffix, a missing extension and a prefix: the
    // whole name has to match, though the case above shows that letter case does not count.
    p.process(2, "iCUE.exe.bak");
    p.process(3, "iCUE");
    p.process(4, "xiCUE.exe");
    test::write_file(p.dir / "self" / "comm", "iCUE.exe\n");  // not a pid
    std::filesystem::create_directories(p.dir / "5");          // no comm: skipped
    EXPECT_FALSE(icue::is_running());
  }
  {
    ProcRoot p;  // an empty table
    EXPECT_FALSE(icue::is_running());
  }
  {
    ProcRoot p;
    platform::proc::set_root(p.dir / "missing");  // cannot be listed: counts as running
    EXPECT_TRUE(icue::is_running());
  }
}

TEST(IcueIsRunning, SeesARealProcessOfThatName) {
  test::TempDir dir;
  const auto exe = dir / "iCUE.exe";
  // Linux takes a process's comm from the file name it executes, so a copy of sleep under this
  // name looks like the wanted process.
  std::filesystem::copy_file("/bin/sleep", exe);
  EXPECT_FALSE(icue::is_running());
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(exe.c_str(), "iCUE.exe", "30", static_cast<char*>(nullptr));
    // Reached when execl fails; the child must not run on into the rest of the test.
    _exit(127);
  }
  // Polled, because until its exec the child still carries the name of the test program.
  EXPECT_TRUE(test::eventually([] { return icue::is_running(); }));
  kill(pid, SIGKILL);
  // A killed child keeps its entry and name in the process table until it is reaped, so without
  // this wait the last check could still find it.
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(icue::is_running());
}
