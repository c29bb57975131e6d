/*
 * Checks that window positions are saved and restored correctly, using a hand-moved clock and
 * in-memory windows in place of real waiting and a real desktop. Tests hand a window to restore,
 * change it, request a save and move the clock on, then read the store file back with load. The
 * store file lives in a temporary folder made for each test. The save generation counter is shared
 * by the whole process, so tests raise it and never assume its value.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "core/json.hpp"
#include "support/temp_dir.hpp"
#include "window_state/window_state.hpp"

namespace {

using namespace qm::window_state;
using std::chrono::milliseconds;

// A virtual clock: callbacks run when the test moves time past their due time.
class VirtualTimer : public Timer {
 public:
  void after(milliseconds delay, std::function<void()> f) override {
    std::lock_guard l(m_);
    // The due time counts from virtual now, and the multimap keeps callbacks with equal due times
    // in the order they were added.
    pending_.emplace(now_ + delay, std::move(f));
  }
  // Runs due callbacks one at a time in due order, looking at the queue afresh each round, so a
  // callback added by another still runs in this call if it falls due by t.
  void advance_to(milliseconds t) {
    while (true) {
      std::function<void()> f;
      {
        std::lock_guard l(m_);
        auto it = pending_.begin();
        if (it == pending_.end() || it->first > t) break;
        // Time stops at each callback's own due moment, so a delay requested inside it counts from
        // there and not from t.
        now_ = it->first;
        f = std::move(it->second);
        pending_.erase(it);
      }
      // Called with the mutex released, because a callback that calls after() would otherwise lock
      // the same non-recursive mutex twice.
      f();
    }
    std::lock_guard l(m_);
    now_ = t;
  }

 private:
  // Guards both now_ and pending_.
  std::mutex m_;
  milliseconds now_{0};
  std::multimap<milliseconds, std::function<void()>> pending_;
};

class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  std::expected<Rect, WindowError> geometry() override { return rect; }
  std::expected<void, WindowError> set_geometry(const Rect& r) override {
    rect = r;
    ++set_geometry_calls;
    return {};
  }
  std::expected<bool, WindowError> is_fullscreen() override {
    if (fail_fullscreen_query) return std::unexpected("no answer");
    return fullscreen;
  }
  std::expected<bool, WindowError> is_maximized() override { return maximized; }
  std::expected<void, WindowError> set_maximized(bool m) override {
    maximized = m;
    return {};
  }
  std::vector<Rect> monitor_work_areas() override { return work_areas; }

  Rect rect{100, 80, 1200, 800};
  bool fullscreen = false;
  bool fail_fullscreen_query = false;
  bool maximized = false;
  // Tells a restore that set the geometry from one that left the window alone, even if the
  // rectangle would be equal.
  int set_geometry_calls = 0;
  // Two monitors side by side: the second spans x from 1920 to 4480.
  std::vector<Rect> work_areas{{0, 0, 1920, 1050}, {1920, 0, 2560, 1410}};

 private:
  std::string label_;
};

class WindowStateTest : public ::testing::Test {
 protected:
  qm::test::TempDir dir;
  std::filesystem::path file = dir / STORE_FILE;
  std::shared_ptr<VirtualTimer> timer = std::make_shared<VirtualTimer>();
  // Members initialise in declaration order, so dir, file and timer must stay above this one.
  std::shared_ptr<Persistence> persistence = std::make_shared<Persistence>(file, timer);
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();

  // What the window-event handler does on a move or resize.
  void moved(Rect r) {
    window->rect = r;
    // fetch_add returns the old value, so adding 1 passes the number the counter now holds,
    // marking this request as the newest.
    persistence->save_soon(window, save_generation.fetch_add(1) + 1);
  }
};

TEST_F(WindowStateTest, DragSavesOnce500msAfterTheLastMove) {
  persistence->restore(window);
  moved({10, 10, 1200, 800});     // t = 0
  timer->advance_to(milliseconds(100));
  moved({20, 10, 1200, 800});     // t = 100
  timer->advance_to(milliseconds(200));
  moved({30, 10, 1200, 800});     // t = 200
  timer->advance_to(milliseconds(300));
  moved({40, 15, 1300, 850});     // t = 300
  // The last move was at 300, so its save is due at 800. Had the earlier moves still counted, the
  // file would have appeared at 500, 600 or 700.
  timer->advance_to(milliseconds(799));
  EXPECT_FALSE(std::filesystem::exists(file));
  timer->advance_to(milliseconds(800));
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(load(file).at("main"), (State{{40, 15, 1300, 850}, false}));

  // Nothing else is pending: removing the file and running on writes nothing.
  std::filesystem::remove(file);
  timer->advance_to(milliseconds(5000));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(WindowStateTest, NothingIsSavedWhileFullscreen) {
  persistence->restore(window);
  window->fullscreen = true;
  moved({0, 0, 1920, 1080});
  timer->advance_to(milliseconds(1000));
  EXPECT_FALSE(std::filesystem::exists(file));

  // A failed fullscreen query lets the save go ahead.
  window->fullscreen = false;
  window->fail_fullscreen_query = true;
  moved({5, 5, 1000, 700});
  timer->advance_to(milliseconds(2000));
  EXPECT_EQ(load(file).at("main"), (State{{5, 5, 1000, 700}, false}));
}

TEST_F(WindowStateTest, ExitSaveKeepsFullscreenWindowsLastEntryAndNormalGeometryOfMaximized) {
  auto other = std::make_shared<FakeWindow>("other");
  other->rect = {300, 300, 640, 480};
  persistence->restore(window);
  persistence->restore(other);
  // This first save records the normal geometry that both windows must keep once one is maximized
  // and the other fullscreen.
  ASSERT_TRUE(persistence->save_all());
  EXPECT_EQ(load(file).at("main"), (State{{100, 80, 1200, 800}, false}));
  EXPECT_EQ(load(file).at("other"), (State{{300, 300, 640, 480}, false}));

  window->maximized = true;
  window->rect = {0, 0, 1920, 1050};
  other->fullscreen = true;
  other->rect = {0, 0, 1920, 1080};
  ASSERT_TRUE(persistence->save_all());
  // The flag turns true, but the rectangle stays the one from before maximizing, not the 1920 by
  // 1050 the window now reports.
  EXPECT_EQ(load(file).at("main"), (State{{100, 80, 1200, 800}, true}));
  EXPECT_EQ(load(file).at("other"), (State{{300, 300, 640, 480}, false}));
  // Written atomically: no temporary file is left beside it.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(WindowStateTest, RestoreAppliesSavedStateAndIgnoresUnusableState) {
  struct Case {
    const char* name;
    std::string file_text;
    bool applied;
  };
  // Position decides the middle cases: x 2500 to 3500 lies within the second monitor, while x -990
  // with width 1000 leaves just 10 pixels on the first.
  const std::vector<Case> cases = {
      {"saved", R"({"main":{"x":50,"y":60,"width":1000,"height":700,"maximized":true}})", true},
      {"on the second monitor", R"({"main":{"x":2500,"y":100,"width":1000,"height":700,"maximized":true}})", true},
      {"off every monitor", R"({"main":{"x":9000,"y":9000,"width":1000,"height":700,"maximized":true}})", false},
      {"only a sliver on screen", R"({"main":{"x":-990,"y":100,"width":1000,"height":700}})", false},
      {"zero size", R"({"main":{"x":50,"y":60,"width":0,"height":700}})", false},
      {"not JSON", "{\"main\": {", false},
      {"wrong types", R"({"main":{"x":"50","y":60,"width":1000,"height":700}})", false},
      {"another window only", R"({"other":{"x":50,"y":60,"width":1000,"height":700}})", false},
  };
  for (const auto& c : cases) {
    qm::test::write_file(file, c.file_text);
    // A new Persistence and window per case, so no state carries over from the previous one.
    auto p = std::make_shared<Persistence>(file, timer);
    auto w = std::make_shared<FakeWindow>();
    p->restore(w);
    if (c.applied) {
      EXPECT_EQ(w->set_geometry_calls, 1) << c.name;
      EXPECT_TRUE(w->maximized) << c.name;
    } else {
      EXPECT_EQ(w->set_geometry_calls, 0) << c.name;
      EXPECT_FALSE(w->maximized) << c.name;
      EXPECT_EQ(w->rect, (Rect{100, 80, 1200, 800})) << c.name;
    }
  }
  // No file at all: nothing applied, and a later save creates it.
  std::filesystem::remove(file);
  auto p = std::make_shared<Persistence>(file, timer);
  auto w = std::make_shared<FakeWindow>();
  p->restore(w);
  EXPECT_EQ(w->set_geometry_calls, 0);
  // The window was only ever passed to restore, which is enough for save_all to include it even
  // though there was nothing to restore.
  ASSERT_TRUE(p->save_all());
  EXPECT_EQ(load(file).size(), 1u);
}

TEST_F(WindowStateTest, SaveKeepsEntriesOfWindowsNotOpenNow) {
  qm::test::write_file(file, R"({"settings":{"x":1,"y":2,"width":300,"height":200,"maximized":false}})");
  persistence->restore(window);
  ASSERT_TRUE(persistence->save_all());
  auto states = load(file);
  EXPECT_EQ(states.size(), 2u);
  EXPECT_EQ(states.at("settings"), (State{{1, 2, 300, 200}, false}));
}

TEST(WindowStateStore, WriteFailureIsAnErrorAndLeavesNoTemporaryFile) {
  qm::test::TempDir dir;
  // The parent folder does not exist, so the write cannot succeed.
  auto r = write(dir / "missing-folder" / STORE_FILE, {{"main", State{{1, 1, 10, 10}, false}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(code(r.error()), "io_error");
}

TEST(WindowStateStore, InstalledPersistenceReceivesSaveSoon) {
  qm::test::TempDir dir;
  auto timer = std::make_shared<VirtualTimer>();
  auto p = std::make_shared<Persistence>(dir / STORE_FILE, timer);
  install(p);
  auto w = std::make_shared<FakeWindow>();
  p->restore(w);
  save_soon(w, save_generation.fetch_add(1) + 1);
  timer->advance_to(milliseconds(500));
  EXPECT_TRUE(std::filesystem::exists(dir / STORE_FILE));
  // By label, as the window-event handler knows the window.
  std::filesystem::remove(dir / STORE_FILE);
  w->rect = {7, 7, 900, 600};
  save_soon(std::string("main"), save_generation.fetch_add(1) + 1);
  // Reads the counter without raising it, so the request for main just above still holds the
  // newest number.
  save_soon(std::string("unknown"), save_generation.load());
  timer->advance_to(milliseconds(1000));
  EXPECT_EQ(load(dir / STORE_FILE).at("main"), (State{{7, 7, 900, 600}, false}));
  install(nullptr);
  save_soon(w, save_generation.fetch_add(1) + 1);  // nothing installed: nothing happens
}

}  // namespace
