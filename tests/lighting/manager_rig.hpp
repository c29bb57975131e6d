/*
 * Lets a test step the manager by hand and check what reached its outputs. Rig builds an
 * Environment whose callbacks read Rig's own fields, and lab_factory supplies backends that record
 * into one shared Lab. A test writes settings and adjusts the Lab's kinds, calls start, then moves
 * the clock and takes turns, and reads the frames, the log and the published state. Backends can
 * be opened and shut down on other threads, so the Lab's mutex covers their records, while a
 * second one covers the scripted game, iCUE and wallpaper.
 */
#pragma once
// A lighting manager driven turn by turn: a real database, a settable
// clock, recording test backends behind a scripted factory, a scripted
// running game and iCUE, the capture double and a scripted wallpaper.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/account.hpp"
#include "core/tasks.hpp"
#include "lighting/backend.hpp"
#include "lighting/devices.hpp"
#include "lighting/handle.hpp"
#include "lighting/manager.hpp"
#include "settings/settings.hpp"
#include "support/db_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_capture.hpp"

namespace qm::test {

using namespace std::chrono_literals;
using lighting::LightingSource;
using lighting::Rgb;

inline std::string hex(Rgb c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }

// What every test backend reports to, and how each kind behaves.
struct Lab {
  struct Kind {
    bool present = true;                       // the factory yields a backend
    std::chrono::milliseconds open_delay{0};   // the open blocks this long
    std::chrono::milliseconds shutdown_delay{0};
    bool problem = false;                      // `problem` answers "chroma_apps_off"
    bool reopen = false;                       // what `needs_reopen` answers
    bool reject = false;                       // `apply` fails: no frame shows, and the device asks to be reopened
  };
  struct Frame {
    LightingSource source;
    Rgb color;
    std::optional<std::size_t> only;  // the only-list's length
    std::size_t corrections = 0;
    Rgb device_color;  // color_for_target(frame, "dev", 1)
  };

  std::mutex m;
  std::condition_variable cv;
  std::map<LightingSource, Kind> kinds;
  std::vector<std::string> log;  // "open:icue", "shutdown:icue" in order
  std::vector<Frame> frames;
  int alive = 0;        // backends made and not yet shut down
  int open_calls = 0;

  void note(std::string s) {
    {
      std::lock_guard l(m);
      log.push_back(std::move(s));
    }
    cv.notify_all();
  }
  std::vector<std::string> events() {
    std::lock_guard l(m);
    return log;
  }
  // Empties the list, so each call returns the frames applied since the one before.
  std::vector<Frame> take_frames() {
    std::lock_guard l(m);
    return std::exchange(frames, {});
  }
  int count(const std::string& event) {
    std::lock_guard l(m);
    return static_cast<int>(std::count(log.begin(), log.end(), event));
  }
  // A kind asked for the first time is created with its defaults. The reference stays valid when
  // further kinds are added, because a map does not move its elements.
  Kind& kind(LightingSource s) {
    std::lock_guard l(m);
    return kinds[s];
  }
};

class TestBackend final : public lighting::LightingBackend {
 public:
  // A backend counts as alive from here until its shutdown has finished; destroying it without a
  // shutdown leaves the count raised.
  TestBackend(std::shared_ptr<Lab> lab, LightingSource s) : lab_(std::move(lab)), source_(s) {
    std::lock_guard l(lab_->m);
    ++lab_->alive;
  }
  void apply(const lighting::LightingFrame& f) override {
    std::lock_guard l(lab_->m);
    if (lab_->kinds[source_].reject) {
      // Never cleared: this backend keeps asking to be reopened even after reject is switched off,
      // until a new one replaces it.
      failed_ = true;
      return;
    }
    lab_->frames.push_back({f.source, f.color, f.only ? std::optional(f.only->size()) : std::nullopt,
                            f.corrections.size(), lighting::color_for_target(f, "dev", 1)});
  }
  void shutdown() && override {
    std::chrono::milliseconds delay;
    {
      std::lock_guard l(lab_->m);
      delay = lab_->kinds[source_].shutdown_delay;
    }
    // Sleeps without the lock, so that other backends can apply frames or shut down meanwhile.
    // Holding it would turn parallel shutdowns into serial ones.
    if (delay.count()) std::this_thread::sleep_for(delay);
    {
      std::lock_guard l(lab_->m);
      --lab_->alive;
    }
    // Noted after the count has dropped, so a test that sees this event finds the backend already
    // gone from alive.
    lab_->note("shutdown:" + std::string(lighting::source_name(source_)));
  }
  bool needs_reopen() override {
    std::lock_guard l(lab_->m);
    return lab_->kinds[source_].reopen || failed_;
  }
  std::optional<std::string_view> problem() override {
    std::lock_guard l(lab_->m);
    if (!lab_->kinds[source_].problem) return std::nullopt;
    return "chroma_apps_off";
  }

 private:
  std::shared_ptr<Lab> lab_;
  LightingSource source_;
  bool failed_ = false;
};

inline lighting::BackendFactory lab_factory(std::shared_ptr<Lab> lab, lighting::SourceSet serial = {}) {
  lighting::BackendFactory f;
  f.shutdown_before_open = serial;
  f.open = [lab](LightingSource kind) -> std::optional<lighting::OpenedBackend> {
    // The behaviour is copied when the open begins; a change made during open_delay only affects
    // later opens.
    Lab::Kind k;
    {
      std::lock_guard l(lab->m);
      k = lab->kinds[kind];
      ++lab->open_calls;
    }
    if (k.open_delay.count()) std::this_thread::sleep_for(k.open_delay);
    // Logged even when the kind is absent, so "open:" events count attempts, not backends made.
    lab->note("open:" + std::string(lighting::source_name(kind)));
    if (!k.present) return std::nullopt;
    return lighting::OpenedBackend{kind, std::make_unique<TestBackend>(lab, kind)};
  };
  return f;
}

struct Rig {
  DbFixture dbf;
  std::shared_ptr<Lab> lab = std::make_shared<Lab>();
  lighting::manager::Time t = lighting::manager::Time{} + 100h;
  std::mutex world;  // guards the scripted world below against the manager's threads
  std::optional<std::uint32_t> game;
  bool icue = false;
  std::optional<std::filesystem::path> wallpaper_file;
  std::map<std::filesystem::path, lighting::wallpaper::Colours> wallpaper_colours;
  std::vector<std::uint32_t> palette_tasks;
  std::shared_ptr<lighting::manager::PendingSet> pending;
  FakeCapture capture;
  std::shared_ptr<Guarded<lighting::LightingState>> state = std::make_shared<Guarded<lighting::LightingState>>();
  lighting::SourceSet serial;
  runtime::Tasks threads;
  std::unique_ptr<lighting::manager::Manager> manager;

  Rig() {
    account::set_test_features(std::vector<std::string>{"lighting"});
    set("lighting_enabled", "1");
  }
  // The manager goes first and its threads next, while the lab, the capture and the scripted world
  // they use still exist. What follows is state shared by the whole process, which would otherwise
  // carry over into the next test.
  ~Rig() {
    manager.reset();
    threads.stop_all();
    account::set_test_features(std::nullopt);
    if (auto r = lighting::lock_known_devices()) **r = {};
    lighting::icue::controls_board = false;
  }

  // Most callbacks hold a pointer to this Rig, so it must outlive the manager and stay in place.
  // The factory shares ownership of the lab instead.
  lighting::manager::Environment environment() {
    lighting::manager::Environment env;
    env.db = dbf.db;
    env.now = [this] { return t; };
    env.factory = lab_factory(lab, serial);
    env.running_game = [this] {
      std::lock_guard l(world);
      return game;
    };
    env.icue_running = [this] {
      std::lock_guard l(world);
      return icue;
    };
    env.capture = &capture;
    env.wallpaper.find_file = [this] {
      std::lock_guard l(world);
      return wallpaper_file;
    };
    env.wallpaper.colours = [this](const std::filesystem::path& p) -> std::optional<lighting::wallpaper::Colours> {
      std::lock_guard l(world);
      auto it = wallpaper_colours.find(p);
      if (it == wallpaper_colours.end()) return std::nullopt;
      return it->second;
    };
    env.wallpaper_poll = 10ms;
    // Runs no task. It records the id and keeps the pending set, so the test can play the task
    // itself: store a palette, erase the id from the set, then reload.
    env.spawn_palette_task = [this](std::uint32_t id, std::shared_ptr<lighting::manager::PendingSet> p) {
      palette_tasks.push_back(id);
      pending = std::move(p);
    };
    return env;
  }

  // The environment is built here, so serial has to be set before this call. Settings and the
  // Lab's kinds can still change later.
  void start() { manager = std::make_unique<lighting::manager::Manager>(environment(), state, threads); }
  void set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(settings::put(*dbf.db, key, value, 0).has_value());
  }
  void sources(const std::string& json) { set("lighting_sources", json); }
  void default_theme(const std::string& effect, const std::string& colors, int brightness = 100) {
    set("lighting_default_theme",
        fmt::format(R"({{"effect":"{}","colors":{},"brightness":{}}})", effect, colors, brightness));
  }
  // Expects the manager to go on. A turn that handles Shutdown returns false, so such tests call
  // the manager directly.
  void turn(std::optional<lighting::LightingMsg> msg = std::nullopt) { ASSERT_TRUE(manager->turn(std::move(msg))); }
  void reload() { turn(lighting::LightingMsg::Reload{}); }
  // Moves the clock only; the manager notices at its next turn.
  void advance(std::chrono::milliseconds d) { t += d; }
  // Turns every `step` of the clock for `d`.
  void run_for(std::chrono::milliseconds d, std::chrono::milliseconds step = 33ms) {
    // The last step is cut to what is left: 700 ms in steps of 33 are 21 full steps and one of 7,
    // so the clock ends exactly 700 ms later.
    for (auto left = d; left > 0ms; left -= step) {
      advance(std::min(step, left));
      turn();
    }
  }
  lighting::LightingState status() { return lighting::manager::snapshot(*state); }
  // Waits for the running opener's delivery and takes it in with one turn.
  void take_delivery() {
    ASSERT_TRUE(manager->wait_for_delivery(10s));
    turn();
  }
  std::vector<std::string> colors_of(LightingSource s) {
    std::vector<std::string> out;
    // Takes the frames of every source and drops the others, so a second call for another source
    // in the same check finds nothing.
    for (const auto& f : lab->take_frames())
      if (f.source == s) out.push_back(hex(f.color));
    return out;
  }
};

// Leaves the vividness unset; a test that needs one builds the Theme itself.
inline lighting::Theme theme_of(lighting::Effect e, std::vector<std::string> colors, std::uint8_t brightness = 100) {
  return lighting::Theme{e, std::move(colors), brightness, std::nullopt};
}

}  // namespace qm::test
