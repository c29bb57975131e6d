// The lighting manager turn by turn: what shows after each message and
// timer, how backends are opened, delivered, reopened and closed, the rates
// and tolerances of each slot, the fade, forcing, and its shutdown.
#include <gtest/gtest.h>

#include "lighting/store.hpp"
#include "manager_rig.hpp"

using namespace qm;
using namespace qm::test;
using namespace qm::lighting;
using Msg = LightingMsg;

namespace {

constexpr auto ICUE = LightingSource::Icue;
constexpr auto AURA = LightingSource::Aura;
constexpr auto CHROMA = LightingSource::Chroma;
constexpr auto GOVEE = LightingSource::Govee;
constexpr auto DS = LightingSource::Dualsense;

void store_game_theme(Rig& r, std::uint32_t app, const Theme& t) {
  ASSERT_TRUE(theme::save_game_theme(*r.dbf.db, app, theme::write_json(t), 1).has_value());
}

}  // namespace

TEST(LightingManager, DefaultThemeOpensTheSourcesAndPublishes) {
  Rig r;
  r.sources(R"(["dualsense","govee","icue","chroma"])");
  r.default_theme("static", R"(["#FF8000"])", 50);
  r.lab->kind(CHROMA).present = false;
  r.start();
  EXPECT_EQ(r.status(), LightingState{});
  r.turn();
  // Govee follows games, previews and calibration only; chroma opened nothing.
  EXPECT_EQ(r.lab->count("open:govee"), 0);
  EXPECT_EQ(r.lab->count("open:chroma"), 1);
  auto s = r.status();
  EXPECT_EQ(s.active, "default");
  EXPECT_FALSE(s.app_id);
  EXPECT_EQ(s.theme, theme_of(Effect::Static, {"#FF8000"}, 50));
  EXPECT_EQ(s.color, "#804000");
  EXPECT_EQ(s.sources, (std::vector{DS, ICUE}));
  EXPECT_EQ(r.colors_of(ICUE), (std::vector<std::string>{"#804000"}));
  EXPECT_EQ(r.manager->wait(), manager::IDLE_WAIT);

  // Without the gate (or with lighting_enabled off) the lights are released.
  account::set_test_features(std::vector<std::string>{});
  r.reload();
  EXPECT_EQ(r.status(), LightingState{});
  EXPECT_EQ(r.lab->alive, 0);
  EXPECT_EQ(r.lab->count("shutdown:icue"), 1);
  EXPECT_EQ(r.lab->count("shutdown:dualsense"), 1);
}

TEST(LightingManager, PreviewLastsTenSecondsFromTheLastOne) {
  Rig r;
  r.sources(R"(["icue"])");
  r.default_theme("static", R"(["#0000ff"])");
  r.start();
  r.turn();
  const Theme green = theme_of(Effect::Static, {"#00ff00"});
  r.turn(Msg::Preview{green});
  EXPECT_EQ(r.status().active, "preview");
  r.advance(6s);
  r.turn(Msg::Preview{green});  // restarts the period
  r.advance(9900ms);
  r.turn();
  EXPECT_EQ(r.status().active, "preview");
  r.advance(100ms);
  r.turn();
  EXPECT_EQ(r.status().active, "default");
  EXPECT_EQ(r.status().theme, theme_of(Effect::Static, {"#0000ff"}));
  EXPECT_EQ(r.lab->count("open:icue"), 1) << "the output stayed open throughout";

  // Previews show even with lighting off; then they are the only showing.
  r.set("lighting_enabled", "0");
  r.reload();
  EXPECT_EQ(r.status().active, std::nullopt);
  r.turn(Msg::Preview{green});
  EXPECT_EQ(r.status().active, "preview");
  r.advance(10s);
  r.turn();
  EXPECT_EQ(r.status(), LightingState{});
}

TEST(LightingManager, CalibrationViewShowsItsColourAndCorrectionsUntilItEnds) {
  Rig r;
  r.sources(R"(["icue","govee"])");
  r.set("lighting_govee_color", "wallpaper");
  r.set("lighting_trigger", "big_screen");
  r.default_theme("static", R"(["#ffffff"])");
  ASSERT_TRUE(commands::save_calibration(*r.dbf.db, std::vector<Correction>{{ICUE, "dev", 0, {0.5f, 0.5f, 0.5f}}})
                  .has_value());
  r.start();
  r.turn();
  auto frames = r.lab->take_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].device_color, (Rgb{128, 128, 128})) << "stored gains in the frame";

  CalibrationView view{"#204080", {{ICUE, "dev", 1, {1.0f, 0.5f, 0.0f}}}, std::vector<Target>{{GOVEE, "bulb", 0}}};
  r.turn(Msg::Calibrate{view});
  r.take_delivery();  // govee is a source of the calibration showing
  r.run_for(700ms);   // the change of theme fades in 0.6 s
  auto s = r.status();
  EXPECT_EQ(s.active, "calibrate");
  EXPECT_EQ(s.theme, theme_of(Effect::Static, {"#204080"}));
  EXPECT_EQ(s.sources, (std::vector{ICUE, GOVEE}));
  frames = r.lab->take_frames();
  ASSERT_GE(frames.size(), 2u);
  for (const auto& f : std::vector(frames.end() - 2, frames.end())) {
    EXPECT_EQ(hex(f.color), "#204080") << "Govee gets the view's colour too";
    EXPECT_EQ(f.only, 1u);
    EXPECT_EQ(f.corrections, 1u);
    EXPECT_EQ(f.device_color, Rgb{}) << "only the one Govee light lights";
  }

  // The same view again every 30 s keeps calibration and forces nothing.
  for (int i = 0; i < 3; ++i) {
    r.advance(30s);
    r.turn(Msg::Calibrate{view});
  }
  EXPECT_TRUE(r.lab->take_frames().empty());
  r.advance(89s);
  r.turn();
  EXPECT_EQ(r.status().active, "calibrate");
  r.advance(1s);
  r.turn();
  EXPECT_EQ(r.status().active, "default");
  r.run_for(700ms);
  frames = r.lab->take_frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_FALSE(frames.back().only);
  EXPECT_EQ(frames.back().device_color, (Rgb{128, 128, 128})) << "stored calibration forced back on";

  // A view without corrections: gains 1 even where rows are stored; none ends it.
  r.turn(Msg::Calibrate{CalibrationView{"#ffffff", {}, std::nullopt}});
  r.run_for(700ms);
  frames = r.lab->take_frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().device_color, (Rgb{255, 255, 255}));
  r.turn(Msg::Calibrate{std::nullopt});
  EXPECT_EQ(r.status().active, "default");

  // A view whose colour is no colour shows nothing at all.
  r.turn(Msg::Calibrate{CalibrationView{"red", {}, std::nullopt}});
  EXPECT_EQ(r.status(), LightingState{});
}

TEST(LightingManager, RunningGameShowsItsThemeUntilSixSecondsAfterItWasLastSeen) {
  Rig r;
  r.sources(R"(["icue","govee"])");
  r.default_theme("static", R"(["#000010"])");
  store_game_theme(r, 440, theme_of(Effect::Static, {"#ff0000"}));
  store_game_theme(r, 570, theme_of(Effect::Static, {"#00ff00"}));
  r.start();
  r.turn();
  EXPECT_EQ(r.status().active, "default");
  EXPECT_EQ(r.status().sources, std::vector{ICUE});

  r.game = 440;
  r.advance(1500ms);
  r.turn();
  auto s = r.status();
  EXPECT_EQ(s.active, "game");
  EXPECT_EQ(s.app_id, 440u);
  EXPECT_EQ(s.theme, theme_of(Effect::Static, {"#ff0000"}));
  // Govee joins for the game, opened on an opener thread.
  EXPECT_TRUE(r.manager->opener_running());
  r.take_delivery();
  EXPECT_EQ(r.status().sources, (std::vector{ICUE, GOVEE}));

  // The game stops reporting: it keeps its theme until a poll 6 s after it was last seen.
  r.game.reset();
  r.run_for(5900ms, 100ms);
  EXPECT_EQ(r.status().active, "game");
  r.run_for(1600ms, 100ms);
  EXPECT_EQ(r.status().active, "default");
  // Govee is no source of the default showing: only it is shut down.
  EXPECT_TRUE(eventually([&] { return r.lab->count("shutdown:govee") == 1; })) << "on a closer thread";
  EXPECT_EQ(r.lab->count("shutdown:icue"), 0);

  // Select does nothing with the trigger "launch".
  r.turn(Msg::Select{570});
  EXPECT_EQ(r.status().active, "default");
  // With "big_screen" the selection shows while no game runs; a running game wins.
  r.set("lighting_trigger", "big_screen");
  r.reload();
  EXPECT_EQ(r.status().app_id, 570u);
  EXPECT_EQ(r.status().theme, theme_of(Effect::Static, {"#00ff00"}));
  r.game = 440;
  r.advance(1500ms);
  r.turn();
  EXPECT_EQ(r.status().app_id, 440u);
  r.turn(Msg::Select{std::nullopt});
  EXPECT_EQ(r.status().app_id, 440u);
}

TEST(LightingManager, PaletteTaskRunsOncePerGameAndItsReloadBringsThePalette) {
  Rig r;
  r.sources(R"(["icue"])");
  r.default_theme("static", R"(["#101010"])");
  r.start();
  r.game = 730;
  r.turn();
  // No theme, no palette: the task starts; with no output yet the default theme shows.
  EXPECT_EQ(r.palette_tasks, std::vector<std::uint32_t>{730});
  EXPECT_EQ(r.status().active, "game");
  EXPECT_EQ(r.status().theme, theme_of(Effect::Static, {"#101010"}));

  // While it runs, a changed default theme does not change what shows.
  r.default_theme("static", R"(["#202020"])");
  r.reload();
  EXPECT_EQ(r.status().theme, theme_of(Effect::Static, {"#101010"}));
  EXPECT_EQ(r.palette_tasks.size(), 1u);

  // The task stores a palette, leaves the pending set and posts Reload.
  ASSERT_TRUE(theme::save_auto_palette(*r.dbf.db, 730, R"(["#aa0000","#00aa00","#0000aa","#aaaaaa"])", 1));
  (**r.pending->lock()).erase(730);
  r.reload();
  EXPECT_EQ(r.status().theme, theme_of(Effect::Static, {"#aa0000", "#00aa00", "#0000aa"}));

  // A second game whose task found nothing falls back to the default theme
  // and is never tried again in this run.
  r.game = 731;
  r.advance(1500ms);
  r.turn();
  EXPECT_EQ(r.palette_tasks, (std::vector<std::uint32_t>{730, 731}));
  (**r.pending->lock()).erase(731);
  r.reload();
  EXPECT_EQ(r.status().theme, theme_of(Effect::Static, {"#202020"}));
  EXPECT_EQ(r.palette_tasks.size(), 2u);
  // A stored empty palette is no theme either.
  ASSERT_TRUE(theme::save_auto_palette(*r.dbf.db, 731, "[]", 1));
  r.reload();
  EXPECT_EQ(r.status().theme, theme_of(Effect::Static, {"#202020"}));
}

TEST(LightingManager, SyncAllShowsTheScreenAndBlackWithoutAnyTheme) {
  Rig r;
  r.sources(R"(["icue"])");
  r.set("lighting_sync_all", "1");
  ASSERT_TRUE(theme::save_auto_palette(*r.dbf.db, 10, "[]", 1));
  r.start();
  r.game = 10;
  r.capture.set_unavailable("no display");
  r.turn();
  auto s = r.status();
  EXPECT_EQ(s.theme, theme_of(Effect::Sync, {"#000000"}));
  EXPECT_EQ(s.color, "#000000");
  EXPECT_EQ(r.manager->wait(), manager::ANIMATED_WAIT);

  // Once the capture delivers, its colour shows at the theme's brightness.
  store_game_theme(r, 10, Theme{Effect::Sync, {"#123456"}, 50, Vividness::Subtle});
  r.capture.set_solid(64, 36, 200, 100, 50);
  r.capture.set_unavailable(std::nullopt);
  r.reload();
  EXPECT_EQ(r.status().theme, (Theme{Effect::Sync, {"#123456"}, 50, Vividness::Subtle}));
  ASSERT_TRUE(eventually([&] {
    r.advance(33ms);
    r.turn();
    return r.status().color == "#643219";
  })) << r.status().color.value_or("none");
}

TEST(LightingManager, FadeTakesSixTenthsAndForcesEveryBackendAtItsEnd) {
  Rig r;
  r.sources(R"(["icue"])");
  r.default_theme("static", R"(["#ff0000"])");
  r.start();
  r.turn();
  EXPECT_EQ(r.colors_of(ICUE), std::vector<std::string>{"#ff0000"});
  r.default_theme("static", R"(["#0000ff"])");
  r.reload();
  EXPECT_EQ(r.status().color, "#ff0000") << "the fade starts at the old colour";
  EXPECT_EQ(r.manager->wait(), manager::ANIMATED_WAIT);
  r.advance(300ms);
  r.turn();
  EXPECT_EQ(r.status().color, "#800080");
  r.advance(298ms);
  r.turn();
  EXPECT_EQ(r.status().color, "#0100fe");
  r.lab->take_frames();
  r.advance(2ms);
  r.turn();
  // The end: the final colour, applied although it is within the tolerance
  // and the minimum interval.
  EXPECT_EQ(r.status().color, "#0000ff");
  EXPECT_EQ(r.colors_of(ICUE), std::vector<std::string>{"#0000ff"});
  EXPECT_EQ(r.manager->wait(), manager::IDLE_WAIT);
}

TEST(LightingManager, RatesAndTolerancesPerSlot) {
  Rig r;
  r.sources(R"(["icue","chroma","govee"])");
  r.start();
  auto sources_of = [&] {
    std::vector<LightingSource> out;
    for (const auto& f : r.lab->take_frames()) out.push_back(f.source);
    return out;
  };
  struct Step {
    std::chrono::milliseconds at;
    const char* first;  // the preview's first colour at that time (none: no new message)
    std::vector<LightingSource> applied;
    const char* why;
  };
  // A cycle from black to #960000 raises red by 50 per second, round(50 t);
  // Govee gets the theme's first colour, black: nothing at all.
  r.turn(Msg::Preview{theme_of(Effect::Cycle, {"#000000", "#960000"})});
  EXPECT_EQ(sources_of(), (std::vector{ICUE, CHROMA})) << "first frames";
  const Step animated[] = {
      {40ms, nullptr, {}, "red 2: within 2"},
      {80ms, nullptr, {ICUE, CHROMA}, "red 4: past 2"},
      {100ms, nullptr, {}, "red 5: within 33 ms of the last frame"},
      {140ms, nullptr, {ICUE, CHROMA}, "red 7: 60 ms later"},
  };
  auto start = r.t;
  for (const auto& step : animated) {
    r.t = start + step.at;
    r.turn();
    EXPECT_EQ(sources_of(), step.applied) << step.why;
  }
  // Govee: 100 ms and more than 8 per channel. (A change of theme restarts
  // the fade of the others; it never ends within these steps.)
  const Step govee[] = {
      {0ms, "#0a0000", {GOVEE}, "Govee's first frame"},
      {50ms, "#140000", {}, "10 more, but within 100 ms"},
      {120ms, nullptr, {GOVEE}, "after 100 ms"},
      {250ms, "#1b0000", {}, "7 more: within 8"},
      {400ms, "#1d0000", {GOVEE}, "9 more"},
  };
  start = r.t;
  for (const auto& step : govee) {
    r.t = start + step.at;
    if (step.first)
      r.turn(Msg::Preview{theme_of(Effect::Static, {step.first})});
    else
      r.turn();
    std::vector<LightingSource> got;
    for (auto s : sources_of())
      if (s == GOVEE) got.push_back(s);
    EXPECT_EQ(got, step.applied) << step.why;
  }
  // An unchanging colour: only Chroma hears it again, once a second.
  r.run_for(700ms);  // the fade ends: every slot is forced once
  r.lab->take_frames();
  r.run_for(900ms);
  EXPECT_EQ(sources_of(), std::vector<LightingSource>{});
  r.run_for(200ms);
  EXPECT_EQ(sources_of(), std::vector{CHROMA});
}

TEST(LightingManager, GoveeGetsItsOwnColourOrNothing) {
  Rig r;
  r.sources(R"(["icue","govee"])");
  r.start();
  // A static black theme: Govee gets no frame, the others black.
  r.turn(Msg::Preview{theme_of(Effect::Static, {"#000000"})});
  auto frames = r.lab->take_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].source, ICUE);

  // Govee following the wallpaper: its first colour at the theme's
  // brightness, the others keep the theme's red.
  r.set("lighting_govee_color", "wallpaper");
  TempDir dir;
  write_file(dir / "wall.png", "picture");
  {
    std::lock_guard l(r.world);
    r.wallpaper_file = dir / "wall.png";
    r.wallpaper_colours[dir / "wall.png"] = {Rgb{0, 200, 100}, Rgb{1, 2, 3}};
  }
  r.reload();
  r.turn(Msg::Preview{theme_of(Effect::Static, {"#ff0000"}, 50)});
  // The wallpaper's colours come from the watcher's thread, during the fade
  // or after it: what counts is the last colour Govee was sent.
  std::optional<std::string> govee;
  const auto note_govee = [&] {
    for (auto& c : r.colors_of(GOVEE)) govee = std::move(c);
  };
  r.run_for(700ms);
  note_govee();
  ASSERT_TRUE(eventually([&] {
    r.advance(100ms);
    r.turn();
    note_govee();
    return govee == "#006432";
  }));
  EXPECT_EQ(r.status().color, "#800000") << "the others keep the theme's red";
  // Without a wallpaper colour, Govee falls back to the theme's first colour.
  {
    std::lock_guard l(r.world);
    r.wallpaper_colours.clear();
  }
  r.set("lighting_govee_color", "game");
  r.reload();
  r.advance(100ms);
  r.turn();
  EXPECT_EQ(r.colors_of(GOVEE), std::vector<std::string>{"#800000"});
}

TEST(LightingManager, WallpaperEffectFollowsTheWallpaperWithAFade) {
  Rig r;
  r.sources(R"(["icue"])");
  r.start();
  r.turn(Msg::Preview{theme_of(Effect::Wallpaper, {"#0000ff"})});
  EXPECT_EQ(r.status().color, "#0000ff") << "the first colour until the watcher delivers";
  TempDir dir;
  write_file(dir / "w.jpg", "picture");
  {
    std::lock_guard l(r.world);
    r.wallpaper_file = dir / "w.jpg";
    r.wallpaper_colours[dir / "w.jpg"] = {Rgb{255, 255, 0}};
  }
  EXPECT_EQ(r.manager->wait(), manager::IDLE_WAIT);
  ASSERT_TRUE(eventually([&] {
    r.turn();
    return r.manager->wait() == manager::ANIMATED_WAIT;  // the new colour's fade
  }));
  EXPECT_EQ(r.status().color, "#0000ff") << "the fade starts from the last colour";
  r.advance(300ms);
  r.turn();
  EXPECT_EQ(r.status().color, "#808080");
  r.advance(300ms);
  r.turn();
  EXPECT_EQ(r.status().color, "#ffff00");
}

TEST(LightingManager, DeliveriesAfterTheOutputClosedOrForAnOpenSourceAreShutDown) {
  Rig r;
  r.sources(R"(["icue","govee"])");
  r.lab->kind(GOVEE).open_delay = 200ms;
  r.start();
  r.turn(Msg::Preview{theme_of(Effect::Static, {"#ffffff"})});
  // icue opened at once; govee too (the output opens with every source, waiting).
  EXPECT_EQ(r.status().sources, (std::vector{ICUE, GOVEE}));
  // A new Govee selection: the Govee backend goes, a new one is being opened...
  r.set("lighting_govee_lights", R"(["a"])");
  r.reload();
  EXPECT_TRUE(r.manager->opener_running());
  // ...and the output closes before it arrives.
  r.turn(Msg::Preview{theme_of(Effect::Static, {"#ffffff"})});
  r.advance(10s);
  r.turn();
  EXPECT_EQ(r.status(), LightingState{});
  ASSERT_TRUE(r.manager->wait_for_delivery(10s));
  r.lab->take_frames();
  r.turn();
  EXPECT_TRUE(eventually([&] { return r.lab->alive == 0; }));
  EXPECT_TRUE(r.lab->take_frames().empty()) << "never applied";
  EXPECT_EQ(r.lab->count("shutdown:govee"), 2);
}

TEST(LightingManager, ChangingTheGoveeSelectionReopensOnlyGovee) {
  Rig r;
  r.sources(R"(["icue","govee","dualsense"])");
  r.serial = {GOVEE};
  r.lab->kind(GOVEE).shutdown_delay = 150ms;
  r.start();
  r.turn(Msg::Preview{theme_of(Effect::Static, {"#ffffff"})});
  r.set("lighting_govee_lights", R"(["a","b"])");
  r.reload();
  r.take_delivery();
  EXPECT_EQ(r.status().sources, (std::vector{ICUE, DS, GOVEE}));
  const auto ev = r.lab->events();
  // Govee is a kind whose old backend finishes its shutdown before the new one opens.
  std::vector<std::string> govee;
  for (const auto& e : ev)
    if (e.ends_with("govee")) govee.push_back(e);
  EXPECT_EQ(govee, (std::vector<std::string>{"open:govee", "shutdown:govee", "open:govee"}));
  EXPECT_EQ(r.lab->count("shutdown:icue"), 0);
  EXPECT_EQ(r.lab->count("shutdown:dualsense"), 0);
}

TEST(LightingManager, ReloadWithChangedSourcesClosesAndOpensThoseOnly) {
  Rig r;
  r.sources(R"(["icue","chroma"])");
  r.default_theme("static", R"(["#ffffff"])");
  r.start();
  r.turn();
  r.sources(R"(["dualsense","icue"])");
  r.reload();
  r.take_delivery();
  EXPECT_TRUE(eventually([&] { return r.lab->count("shutdown:chroma") == 1; }));
  EXPECT_EQ(r.status().sources, (std::vector{ICUE, DS}));
  EXPECT_EQ(r.lab->count("open:icue"), 1);
  // The second delivery of a kind already open (a race) is shut down.
  r.sources(R"(["dualsense","icue","chroma"])");
  r.reload();
  r.take_delivery();
  EXPECT_EQ(r.status().sources, (std::vector{ICUE, DS, CHROMA}));
}

TEST(LightingManager, ReopenCheckEveryFiveSecondsForIcueAndAura) {
  Rig r;
  r.sources(R"(["icue","aura"])");
  r.default_theme("static", R"(["#ffffff"])");
  r.lab->kind(ICUE).present = false;  // iCUE not started yet
  r.start();
  r.turn();
  EXPECT_EQ(r.status().sources, std::vector{AURA});
  // iCUE starts: the next check (5 s after the output opened) opens it.
  r.lab->kind(ICUE).present = true;
  r.run_for(4900ms, 100ms);
  EXPECT_EQ(r.lab->count("open:icue"), 1);
  r.run_for(100ms, 100ms);
  r.take_delivery();
  EXPECT_EQ(r.status().sources, (std::vector{AURA, ICUE}));
  // iCUE now controls the board: aura closes at the following check and stays closed.
  {
    std::lock_guard l(r.world);
    r.icue = true;
  }
  icue::controls_board = true;
  r.run_for(5000ms, 100ms);
  EXPECT_EQ(r.status().sources, std::vector{ICUE});
  EXPECT_EQ(r.lab->count("shutdown:aura"), 1);
  r.run_for(10000ms, 100ms);
  EXPECT_EQ(r.lab->count("open:aura"), 1);
  // A backend that asks to be reopened is shut down and opened again.
  r.lab->kind(ICUE).reopen = true;
  r.run_for(5000ms, 100ms);
  r.lab->kind(ICUE).reopen = false;
  r.take_delivery();
  EXPECT_EQ(r.lab->count("shutdown:icue"), 1);
  EXPECT_EQ(r.lab->count("open:icue"), 3);
  EXPECT_EQ(r.status().sources, std::vector{ICUE});
}

TEST(LightingManager, ABackendRejectingFramesIsReopenedWhileTheOthersGoOn) {
  Rig r;
  r.sources(R"(["icue","dualsense"])");
  r.lab->kind(ICUE).reject = true;
  r.start();
  r.turn(Msg::Preview{theme_of(Effect::Breathing, {"#ffffff"})});
  r.run_for(4900ms, 100ms);
  r.lab->kind(ICUE).reject = false;
  auto frames = r.lab->take_frames();
  EXPECT_FALSE(frames.empty());
  for (const auto& f : frames) EXPECT_EQ(f.source, DS) << "the failing device shows nothing, the other goes on";
  r.run_for(100ms, 100ms);
  r.take_delivery();
  EXPECT_EQ(r.lab->count("shutdown:icue"), 1);
  EXPECT_EQ(r.status().sources, (std::vector{DS, ICUE}));
  r.run_for(100ms, 100ms);
  bool icue_shows = false;
  for (const auto& f : r.lab->take_frames()) icue_shows |= f.source == ICUE;
  EXPECT_TRUE(icue_shows);
}

TEST(LightingManager, AuraIsLeftToIcueWhenTheOutputOpens) {
  Rig r;
  r.sources(R"(["aura","icue"])");
  r.default_theme("static", R"(["#ffffff"])");
  {
    std::lock_guard l(r.world);
    r.icue = true;
  }
  icue::controls_board = true;
  r.start();
  r.turn();
  EXPECT_EQ(r.status().sources, std::vector{ICUE});
  EXPECT_EQ(r.lab->count("open:aura"), 0);
}

TEST(LightingManager, ProblemsArePublishedPerBackend) {
  Rig r;
  r.sources(R"(["chroma","icue"])");
  r.default_theme("static", R"(["#ffffff"])");
  r.lab->kind(CHROMA).problem = true;
  r.start();
  r.turn();
  EXPECT_EQ(r.status().problems, (std::vector<LightingProblem>{{CHROMA, "chroma_apps_off"}}));
}

TEST(LightingManager, ShutdownAnswersOnlyAfterEveryBackendAndLateDeliveryEnded) {
  Rig r;
  r.sources(R"(["icue","dualsense","govee"])");
  r.lab->kind(ICUE).shutdown_delay = 100ms;
  r.lab->kind(DS).shutdown_delay = 100ms;
  r.start();
  r.turn(Msg::Preview{theme_of(Effect::Static, {"#ffffff"})});
  r.set("lighting_govee_lights", R"(["x"])");
  r.reload();
  ASSERT_TRUE(r.manager->wait_for_delivery(10s));  // a delivery nobody took in yet
  auto [tx, rx] = channel::Oneshot<std::monostate>::make();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(r.manager->turn(Msg::Shutdown{std::move(tx)}));
  EXPECT_TRUE(rx.recv());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 190ms) << "shut down in parallel";
  EXPECT_TRUE(eventually([&] { return r.lab->alive == 0; }, 10ms)) << "nothing left when the answer came";
  EXPECT_FALSE(r.manager->turn(std::nullopt));
}

TEST(LightingManagerRun, ChannelGoneOrShutdownEndsTheLoop) {
  Rig r;
  r.sources(R"(["icue"])");
  r.default_theme("static", R"(["#ffffff"])");
  r.start();
  auto [tx, rx] = LightingChannel::make();
  {
    auto sender = std::move(tx);
    sender.send(Msg::Reload{});
  }  // every sender gone
  std::stop_source stop;
  manager::run(*r.manager, rx, stop.get_token());
  EXPECT_EQ(r.lab->count("open:icue"), 1);
  EXPECT_EQ(r.lab->alive, 0);
}

TEST(LightingService, ExitWaitsFiveSecondsForABackendThatTakesTen) {
  // Everything the stuck manager holds outlives the test: it ends with the process.
  auto* r = new Rig;
  r->sources(R"(["icue"])");
  r->default_theme("static", R"(["#ffffff"])");
  r->lab->kind(ICUE).shutdown_delay = 10s;
  auto [tx, rx] = LightingChannel::make();
  LightingHandle handle(r->state, std::move(tx));
  manager::Service service(r->environment(), std::move(rx), r->state);
  ASSERT_TRUE(eventually([&] { return r->status().active == "default"; }));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(service.stop(handle));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 6s);
}

TEST(LightingService, ExitJoinsAManagerThatAnswers) {
  Rig r;
  r.sources(R"(["icue"])");
  r.default_theme("static", R"(["#ffffff"])");
  r.lab->kind(ICUE).shutdown_delay = 50ms;
  auto [tx, rx] = LightingChannel::make();
  LightingHandle handle(r.state, std::move(tx));
  manager::Service service(r.environment(), std::move(rx), r.state);
  ASSERT_TRUE(eventually([&] { return r.status().active == "default"; }));
  EXPECT_TRUE(service.stop(handle));
  EXPECT_EQ(r.lab->alive, 0);
}
