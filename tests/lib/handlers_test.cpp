// The tray, second-start and window-event handlers against a recording shell.
#include <gtest/gtest.h>

#include <deque>

#include "db/db.hpp"
#include "lib/lib.hpp"
#include "settings/settings.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"
#include "window_state/window_state.hpp"

using namespace qm;
using shell::ButtonState;
using shell::MouseButton;
using shell::TrayIconEvent;

namespace {

// Tests compare against this whole vector, so a missing, extra or reordered call fails them. The
// part after the colon is the window label.
const std::vector<std::string> SHOWN = {"show:main", "unminimize:main", "focus:main"};

TEST(ShowMainWindow, ShowsUnminimizesAndFocusesEvenWhenEachFails) {
  test::FakeShell shell;
  AppHandle app(shell);
  lib::show_main_window(app);
  EXPECT_EQ(shell.window_calls(), SHOWN);

  // A second shell makes the window calls fail. Expecting the same three entries shows that the
  // handler carries on after a failed step instead of stopping at the first.
  test::FakeShell failing;
  failing.set_fail_windows(true);
  AppHandle app2(failing);
  lib::show_main_window(app2);
  EXPECT_EQ(failing.window_calls(), SHOWN);
}

TEST(SecondInstance, ShowsTheMainWindowWhateverItsArguments) {
  test::FakeShell shell;
  AppHandle app(shell);
  lib::on_second_instance(app, {"quillmarsh", "--background", "x"}, "/somewhere");
  EXPECT_EQ(shell.window_calls(), SHOWN);
}

TEST(TrayMenu, OpenShowsQuitExitsOthersDoNothing) {
  struct Case {
    const char* id;
    std::vector<std::string> window_calls;
    std::optional<int> exit_code;
  };
  // Ids match exactly, so "Open" with a capital does nothing. An exit code of nullopt means no
  // exit was requested, which is distinct from exiting with 0.
  const Case cases[] = {
      {"open", SHOWN, std::nullopt},
      {"quit", {}, 0},
      {"Open", {}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new shell for each row keeps calls and exit codes recorded by one case out of the next.
    test::FakeShell shell;
    AppHandle app(shell);
    ASSERT_TRUE(lib::build_tray(app).has_value());
    shell.click_tray_menu(c.id);
    EXPECT_EQ(shell.window_calls(), c.window_calls) << c.id;
    EXPECT_EQ(shell.exit_code(), c.exit_code) << c.id;
  }
}

TEST(TrayIcon, OnlyALeftClickReleasedShowsTheWindow) {
  using K = TrayIconEvent::Kind;
  struct Case {
    TrayIconEvent event;
    bool shows;
  };
  // Every row after the first differs from it in exactly one field: button state, button or event
  // kind. A wrong result therefore points at the condition that was dropped.
  const Case cases[] = {
      {{K::Click, MouseButton::Left, ButtonState::Up}, true},
      {{K::Click, MouseButton::Left, ButtonState::Down}, false},
      {{K::Click, MouseButton::Right, ButtonState::Up}, false},
      {{K::Click, MouseButton::Middle, ButtonState::Up}, false},
      {{K::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
      {{K::Enter, MouseButton::Left, ButtonState::Up}, false},
      {{K::Move, MouseButton::Left, ButtonState::Up}, false},
      {{K::Leave, MouseButton::Left, ButtonState::Up}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    test::FakeShell shell;
    AppHandle app(shell);
    ASSERT_TRUE(lib::build_tray(app).has_value());
    shell.tray_icon_event(cases[i].event);
    EXPECT_EQ(shell.window_calls(), cases[i].shows ? SHOWN : std::vector<std::string>{}) << "case " << i;
  }
}

// A window whose state the test sets.
class FakeWindow : public window_state::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  // Returns whatever rect holds at the time of the call, so a test moves the window by assigning
  // rect and then sending the event itself.
  std::expected<window_state::Rect, window_state::WindowError> geometry() override { return rect; }
  std::expected<void, window_state::WindowError> set_geometry(const window_state::Rect& r) override {
    rect = r;
    return {};
  }
  std::expected<bool, window_state::WindowError> is_fullscreen() override { return fullscreen; }
  std::expected<bool, window_state::WindowError> is_maximized() override { return false; }
  std::expected<void, window_state::WindowError> set_maximized(bool) override { return {}; }
  std::vector<window_state::Rect> monitor_work_areas() override { return {}; }
  window_state::Rect rect{10, 20, 1200, 800};
  bool fullscreen = false;

 private:
  std::string label_;
};

// Timers that fire when the test says so.
class ManualTimer : public window_state::Timer {
 public:
  // Nothing runs here; the callback waits in pending until fire_all, which lets a test inspect the
  // queue first without real delays.
  void after(std::chrono::milliseconds delay, std::function<void()> f) override {
    delays.push_back(delay);
    pending.push_back(std::move(f));
  }
  void fire_all() {
    // The queue is moved out before the callbacks run, so one that schedules another timer neither
    // disturbs this loop nor fires in the same round.
    auto now = std::move(pending);
    pending.clear();
    for (auto& f : now) f();
  }
  std::vector<std::chrono::milliseconds> delays;
  std::deque<std::function<void()>> pending;
};

// Member order matters, because initialisation follows declaration: dir comes before shell and
// store, which use its path, and shell before app.
struct WindowEvents : ::testing::Test {
  test::TempDir dir;
  test::FakeShell shell{dir.path()};
  AppHandle app{shell};
  std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>();
  std::shared_ptr<window_state::Persistence> persistence;
  std::shared_ptr<FakeWindow> main = std::make_shared<FakeWindow>("main");
  std::filesystem::path store = dir.path() / ".window-state.json";

  WindowEvents() {
    persistence = std::make_shared<window_state::Persistence>(store, timer);
    // on_window_event takes no persistence argument, so the instance has to be installed globally
    // before a test sends events.
    window_state::install(persistence);
    persistence->restore(main);
  }
  // Uninstalls before the members are destroyed, so later tests do not inherit this test's
  // persistence and its temporary directory.
  ~WindowEvents() override { window_state::install(nullptr); }

  // Kept out of the constructor so that a test can run with no database. A failed ASSERT here
  // returns only from this helper, not from the calling test.
  void manage_db() {
    auto conn = db::open(dir.path());
    ASSERT_TRUE(conn.has_value());
    app.manage(std::make_shared<db::Db>(std::move(*conn)));
  }
  // Needs manage_db to have run first, since the managed database is dereferenced.
  void put(const char* key, const char* value) {
    ASSERT_TRUE(settings::put(*app.try_state<db::Db>(), key, value, 0).has_value());
  }
};

TEST_F(WindowEvents, CloseOfTheMainWindowHidesItUnlessUpdateNotificationsAreOff) {
  struct Case {
    std::optional<const char*> update_notifications;  // none: no row
    lib::CloseDecision decision;
  };
  // Only "0" lets the close go ahead; a missing row or an unparsable value such as "junk" counts
  // as on.
  const Case cases[] = {
      {std::nullopt, lib::CloseDecision::Prevent},
      {"1", lib::CloseDecision::Prevent},
      {"junk", lib::CloseDecision::Prevent},
      {"0", lib::CloseDecision::Proceed},
  };
  manage_db();
  for (const auto& c : cases) {
    test::FakeShell fresh(dir.path());
    AppHandle a(fresh);
    // The new handle shares the fixture's database, so a setting written through app is what the
    // handler reads through a.
    a.manage(app.try_state<db::Db>());
    if (c.update_notifications)
      put("update_notifications", *c.update_notifications);
    else
      ASSERT_TRUE((*app.try_state<db::Db>()->lock())->exec("DELETE FROM settings WHERE key='update_notifications'"));
    EXPECT_EQ(lib::on_window_event(a, main, lib::WindowEvent::CloseRequested), c.decision);
    const bool hidden = c.decision == lib::CloseDecision::Prevent;
    EXPECT_EQ(fresh.window_calls(), hidden ? std::vector<std::string>{"hide:main"} : std::vector<std::string>{});
  }
}

TEST_F(WindowEvents, UnreadableSettingCountsAsOn) {
  // No database managed: the read fails.
  EXPECT_EQ(lib::on_window_event(app, main, lib::WindowEvent::CloseRequested), lib::CloseDecision::Prevent);
  EXPECT_EQ(shell.window_calls(), std::vector<std::string>{"hide:main"});

  shell.set_fail_windows(true);  // a failed hide still keeps the process
  EXPECT_EQ(lib::on_window_event(app, main, lib::WindowEvent::CloseRequested), lib::CloseDecision::Prevent);
}

TEST_F(WindowEvents, OtherWindowsAndOtherEventsDoNothing) {
  auto other = std::make_shared<FakeWindow>("other");
  EXPECT_EQ(lib::on_window_event(app, other, lib::WindowEvent::CloseRequested), lib::CloseDecision::Proceed);
  // The counter is global and earlier tests may have advanced it, so it is compared with its value
  // just before the events rather than with a fixed number.
  const auto before = window_state::save_generation.load();
  for (auto e : {lib::WindowEvent::Focused, lib::WindowEvent::ScaleFactorChanged, lib::WindowEvent::ThemeChanged,
                 lib::WindowEvent::DragDrop, lib::WindowEvent::Destroyed})
    EXPECT_EQ(lib::on_window_event(app, main, e), lib::CloseDecision::Proceed);
  EXPECT_TRUE(shell.window_calls().empty());
  EXPECT_EQ(window_state::save_generation.load(), before);
  EXPECT_TRUE(timer->pending.empty());
}

TEST_F(WindowEvents, ARunOfMovesSavesOnceAfterTheLast) {
  lib::on_window_event(app, main, lib::WindowEvent::Moved);
  main->rect = {30, 40, 1200, 800};
  lib::on_window_event(app, main, lib::WindowEvent::Resized);
  main->rect = {50, 60, 1000, 700};
  lib::on_window_event(app, main, lib::WindowEvent::Moved);
  // Each event queues its own timer instead of replacing the previous one, so two moves and a
  // resize leave three pending.
  ASSERT_EQ(timer->pending.size(), 3u);
  for (auto d : timer->delays) EXPECT_EQ(d, std::chrono::milliseconds(500));
  // By now the window holds the third rectangle, so the stored entry must be 50, 60, 1000, 700 and
  // not either of the earlier positions.
  timer->fire_all();
  auto saved = window_state::load(store);
  // Checked first because indexing a map with an absent key would insert a default entry and hide
  // the missing save.
  ASSERT_EQ(saved.count("main"), 1u);
  EXPECT_EQ(saved["main"].rect, (window_state::Rect{50, 60, 1000, 700}));
}

TEST_F(WindowEvents, MovingAFullscreenWindowSavesNothing) {
  main->fullscreen = true;
  lib::on_window_event(app, main, lib::WindowEvent::Moved);
  // Saving happens from timer callbacks, so any that were queued must run before the missing file
  // proves anything.
  timer->fire_all();
  EXPECT_FALSE(std::filesystem::exists(store));
}

}  // namespace
