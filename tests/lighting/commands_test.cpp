// The page's lighting commands through the dispatcher, with the gate open
// and closed, against a real database and a lighting handle whose posts the
// test receives.
#include <gtest/gtest.h>

#include "lighting/store.hpp"
#include "lighting_fixture.hpp"
#include "support/http_server.hpp"
#include "support/pictures.hpp"
#include "steam_local/fixture.hpp"

using namespace qm;
using namespace qm::lighting;
using test::ok;
using test::rejected;

namespace {

// A theme the commands accept, at brightness 100; 101 is refused further down. It is used both as
// raw column text and, through j(), as a command argument.
const char* kTheme = R"({"effect":"static","colors":["#7c3aed"],"brightness":100})";

Json j(std::string_view text) { return Json::parse(text.begin(), text.end()); }

struct LightingCommands : ::testing::Test {
  test::LightingApp a;

  // Reads the column itself rather than asking lighting_theme_get, so tests can compare the exact
  // stored text. A missing row and a NULL column both come back as nullopt, so a caller has to
  // know which of the two it expects.
  std::optional<std::string> theme_column(std::uint32_t app) {
    // The guard is declared before the statement, so the statement is destroyed first, while the
    // database is still locked.
    auto c = a.fx.db->lock();
    auto st = (*c)->prepare("SELECT theme_json FROM game_lighting WHERE app_id = ?");
    EXPECT_TRUE(st && st->bind(1, app));
    auto row = st->step();
    // An error from step and a query without rows are treated alike here.
    if (!row || !*row) return std::nullopt;
    return *st->col_opt_text(0);
  }
};

}  // namespace

// Seeds data that an open gate would reach, runs the commands with the gate closed and expects
// every counter to stay at zero. The last part opens the gate and repeats some calls, because a
// counter that could not move would prove nothing.
TEST_F(LightingCommands, AClosedGateAnswersItsWayAndTouchesNothing) {
  // Everything a call could reach is there: stored themes and calibration,
  // art in the Steam client's cache and on a server, a wallpaper.
  test::SteamTree steam;
  const auto art = steam.root / "appcache" / "librarycache" / "570";
  std::filesystem::create_directories(art);
  test::write_bytes((art / "library_hero.jpg").string(), test::png_rgb(1, 1, {255, 0, 0}));
  test::HttpServer server;
  // The third column, the palette, is NULL, so a palette for 570 has to be worked out from the art
  // in the cache.
  a.fx.exec("INSERT INTO game_lighting VALUES (570, '" + std::string(kTheme) + "', NULL, 1)");
  // For 571 the only art set up is this address, so looking for its palette shows up as a request
  // to the server.
  a.fx.exec("INSERT INTO app_metadata (app_id, fetched_at, hero_url) VALUES (571, 1, '" + server.url("/hero.png") + "')");
  // With a row in the table, an empty list from lighting_calibration_get is the gate's answer and
  // not just an empty table.
  a.fx.exec("INSERT INTO lighting_calibration VALUES ('icue', 'd', 0, 0.5, 0.5, 0.5)");
  test::write_bytes((a.fx.dir.path() / "wall.png").string(), test::png_rgb(1, 1, {0, 255, 0}));
  a.fx.shell.wallpaper.set_monitors({{"DP-1", platform::MonitorRect{}, a.fx.dir.path() / "wall.png"}});
  // The account is granted lighting, but this build's channel enables nothing.
  account::set_enabled_features({"lighting"});

  // Created after the inserts above, so that seeding the database does not count against the
  // expected zero.
  test::StatementCounter statements(*a.fx.db);
  test::FileWatch files;
  files.watch(steam.root);
  files.watch(art);
  files.watch(a.fx.dir.path());

  const Json view = j(R"({"color":"#ff0000","corrections":[]})");
  const Json corrections = j(R"([{"source":"icue","device_id":"d","fan":0,"gain":[1,1,1]}])");
  struct Case {
    const char* command;
    Json args;
    test::Answer want;
  };
  // With the gate closed, reads answer null or an empty list, select and calibrate answer ok
  // without posting, and setting a theme, previewing or storing a calibration is refused with
  // feature_off.
  const Case cases[] = {
      {"lighting_theme_get", {{"appId", 570}}, ok(nullptr)},
      {"lighting_theme_set", {{"appId", 570}, {"theme", j(kTheme)}}, rejected("feature_off")},
      {"lighting_theme_set", {{"appId", 570}, {"theme", nullptr}}, rejected("feature_off")},
      {"lighting_preview", {{"theme", j(kTheme)}}, rejected("feature_off")},
      // A theme that reads but is not valid: the gate answers first.
      {"lighting_preview", {{"theme", j(R"({"effect":"static","colors":[],"brightness":100})")}}, rejected("feature_off")},
      {"lighting_select", {{"appId", 570}}, ok(nullptr)},
      {"lighting_select", {{"appId", nullptr}}, ok(nullptr)},
      {"lighting_calibrate", {{"view", view}}, ok(nullptr)},
      {"lighting_calibrate", Json::object(), ok(nullptr)},
      {"lighting_calibration_get", Json::object(), ok(Json::array())},
      {"lighting_calibration_set", {{"corrections", corrections}}, rejected("feature_off")},
      {"lighting_auto_palette", {{"appId", 570}}, ok(nullptr)},
      {"lighting_auto_palette", {{"appId", 571}}, ok(nullptr)},
      {"lighting_wallpaper_colors", Json::object(), ok(Json::array())},
  };
  for (const auto& c : cases) {
    // The arguments are part of the trace because several rows share a command name.
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    EXPECT_EQ(a.call(c.command, c.args), c.want);
  }
  // The counters are read once after the whole table, so a touch by any single row fails here,
  // without naming the row.
  EXPECT_EQ(statements.count(), 0);
  EXPECT_EQ(files.events(), 0);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(a.fx.shell.wallpaper.calls.load(), 0);
  EXPECT_TRUE(a.posted().empty());
  EXPECT_TRUE(a.fx.records().empty());

  // The status is not gated: it answers the manager's state.
  EXPECT_EQ(a.call("lighting_status"),
            ok(j(R"({"active":null,"app_id":null,"theme":null,"color":null,"sources":[],"problems":[]})")));
  // Still zero after the status call: its answer comes from memory and needs no statement.
  EXPECT_EQ(statements.count(), 0);

  // The watches do see what an open gate touches.
  a.open_gate();
  // The cached hero picture is a single pixel of 255, 0, 0, so the palette is the one colour
  // #ff0000.
  EXPECT_EQ(a.call("lighting_auto_palette", {{"appId", 570}}), ok(j(R"(["#ff0000"])")));
  EXPECT_EQ(a.call("lighting_auto_palette", {{"appId", 571}}), ok(nullptr));
  EXPECT_EQ(a.call("lighting_wallpaper_colors"), ok(j(R"(["#00ff00"])")));
  EXPECT_GT(statements.count(), 0);
  EXPECT_GT(files.events(), 0);
  // One request in total: 570 was answered from the Steam cache, and only 571 went to its hero
  // address.
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_GT(a.fx.shell.wallpaper.calls.load(), 0);
}

// Arguments are read before the gate is looked at, so the same bad call gets the same message in
// both passes.
TEST_F(LightingCommands, ArgumentsThatDoNotReadAreRefusedBeforeTheGate) {
  // The closed pass has to come first, since the gate stays open once the second pass has opened
  // it.
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "gate open" : "gate closed");
    if (open) a.open_gate();
    // The empty colour list would also make this theme invalid, but 50.5 already fails while
    // reading, and that error is the one reported.
    EXPECT_EQ(a.call("lighting_theme_set", {{"appId", 1}, {"theme", j(R"({"effect":"static","colors":[],"brightness":50.5})")}}),
              rejected("invalid args `theme` for command `lighting_theme_set`: brightness: expected an integer"));
    EXPECT_EQ(a.call("lighting_theme_get", Json::object()), rejected("command lighting_theme_get missing required key appId"));
    EXPECT_EQ(a.call("lighting_preview", Json::object()), rejected("command lighting_preview missing required key theme"));
    // Only the failure is checked here and for the quoted 570 below, not the wording. An app id is
    // an unsigned number and text is not converted to one.
    EXPECT_EQ(a.call("lighting_select", {{"appId", -1}}).ok, false);
    // A view may leave out `only`, as the one in the closed gate test does, but not `corrections`.
    EXPECT_EQ(a.call("lighting_calibrate", {{"view", j(R"({"color":"#ff0000"})")}}),
              rejected("invalid args `view` for command `lighting_calibrate`: missing field corrections"));
    EXPECT_EQ(a.call("lighting_calibration_set", {{"corrections", j(R"([{"source":"icue","device_id":"d","fan":0,"gain":[1,1]}])")}}),
              rejected("invalid args `corrections` for command `lighting_calibration_set`: gain: invalid length 2, expected 3 numbers"));
    EXPECT_EQ(a.call("lighting_auto_palette", {{"appId", "570"}}).ok, false);
    EXPECT_TRUE(a.posted().empty());
  }
}

TEST_F(LightingCommands, ThemesAreStoredInTheirNormalisedForm) {
  a.open_gate();
  // A row that holds a palette but no theme, which must read as no theme.
  a.fx.exec(R"(INSERT INTO game_lighting VALUES (570, NULL, '["#ff0000"]', 1))");
  EXPECT_EQ(a.call("lighting_theme_get", {{"appId", 570}}), ok(nullptr));

  // The keys are out of order, `speed` is not part of a theme, and one colour is in capitals.
  const Json given = j(R"({"vividness":"vivid","brightness":40,"speed":9,"colors":["#FF0000","#00ff00"],"effect":"sync"})");
  EXPECT_EQ(a.call("lighting_theme_set", {{"appId", 570}, {"theme", given}}), ok(nullptr));
  // The stored form has a fixed key order and drops `speed`, but leaves the case of the colours as
  // given.
  const std::string normalised = R"({"effect":"sync","colors":["#FF0000","#00ff00"],"brightness":40,"vividness":"vivid"})";
  EXPECT_EQ(theme_column(570), normalised);
  auto got = a.call("lighting_theme_get", {{"appId", 570}});
  ASSERT_TRUE(got.ok);
  // Compared as text, so the order of the keys in the answer is checked too.
  EXPECT_EQ(dump_json(got.value), normalised);
  // Taking the posts also empties the list: the count of two at the end of this test covers only
  // the calls after this line.
  auto posts = a.posted();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<LightingMsg::Reload>(posts[0].value));

  // A game without a row gets one, with no palette.
  EXPECT_EQ(a.call("lighting_theme_set", {{"appId", 10}, {"theme", j(kTheme)}}), ok(nullptr));
  EXPECT_EQ(theme::load_auto_palette(*a.fx.db, 10), std::nullopt);

  // Null clears the theme and keeps the palette.
  EXPECT_EQ(a.call("lighting_theme_set", {{"appId", 570}, {"theme", nullptr}}), ok(nullptr));
  // Here nullopt stands for a NULL column, as the palette read next shows that the row is still
  // there.
  EXPECT_EQ(theme_column(570), std::nullopt);
  EXPECT_EQ(theme::load_auto_palette(*a.fx.db, 570), (std::vector<std::string>{"#ff0000"}));
  EXPECT_EQ(a.call("lighting_theme_get", {{"appId", 570}}), ok(nullptr));
  // One post for storing the theme of 10 and one for clearing 570; the reads in between post
  // nothing.
  EXPECT_EQ(a.posted().size(), 2u);
}

// Two kinds of failure: themes that read but break a rule, refused before any write, and a valid
// theme whose write the database refuses.
TEST_F(LightingCommands, InvalidThemesAndFailedWritesChangeNothing) {
  a.open_gate();
  // Each theme breaks one rule: four colours for a static effect, a brightness of 101, and a
  // colour without its leading #.
  for (const char* bad : {R"({"effect":"static","colors":["#000000","#111111","#222222","#333333"],"brightness":1})",
                          R"({"effect":"static","colors":["#7c3aed"],"brightness":101})",
                          R"({"effect":"static","colors":["7c3aed"],"brightness":1})"}) {
    EXPECT_EQ(a.call("lighting_theme_set", {{"appId", 570}, {"theme", j(bad)}}), rejected("invalid_theme")) << bad;
    EXPECT_EQ(a.call("lighting_preview", {{"theme", j(bad)}}), rejected("invalid_theme")) << bad;
  }
  EXPECT_EQ(theme_column(570), std::nullopt);
  EXPECT_TRUE(a.posted().empty());
  EXPECT_TRUE(a.fx.records().empty());  // refusals are not logged

  // The trigger makes inserts into this one table fail while the rest of the database keeps
  // working.
  a.fx.exec(R"(CREATE TRIGGER refuse BEFORE INSERT ON game_lighting BEGIN SELECT RAISE(ABORT, 'refused'); END)");
  EXPECT_EQ(a.call("lighting_theme_set", {{"appId", 570}, {"theme", j(kTheme)}}), rejected("db_error"));
  // The Reload depends on a successful write; after a failed one the manager has nothing new to
  // read.
  EXPECT_TRUE(a.posted().empty());
  EXPECT_EQ(a.fx.records(), std::vector<std::string>{"db_error@lighting"});
}

TEST_F(LightingCommands, PreviewSelectAndCalibratePostToTheManager) {
  a.open_gate();
  EXPECT_EQ(a.call("lighting_preview", {{"theme", j(R"({"effect":"breathing","colors":["#00FF00"],"brightness":5})")}}),
            ok(nullptr));
  EXPECT_EQ(a.call("lighting_select", {{"appId", 570}}), ok(nullptr));
  EXPECT_EQ(a.call("lighting_select", {{"appId", nullptr}}), ok(nullptr));
  // A missing appId counts as null here, whereas lighting_theme_get refuses a call without it.
  EXPECT_EQ(a.call("lighting_select", Json::object()), ok(nullptr));
  // The view is not checked here: the manager judges its colour.
  EXPECT_EQ(a.call("lighting_calibrate", {{"view", j(R"({"color":"red","corrections":[{"source":"govee","device_id":"g",)"
                                                   R"("fan":0,"gain":[2,0,0]}],"only":[{"source":"govee","device_id":"g","fan":0}]})")}}),
            ok(nullptr));
  EXPECT_EQ(a.call("lighting_calibrate", {{"view", nullptr}}), ok(nullptr));

  auto posts = a.posted();
  // Asserted, not just expected, because the lines below index into the list. The posts arrive in
  // the order of the calls.
  ASSERT_EQ(posts.size(), 6u);
  EXPECT_EQ(std::get<LightingMsg::Preview>(posts[0].value).theme,
            (Theme{Effect::Breathing, {"#00FF00"}, 5, std::nullopt}));
  EXPECT_EQ(std::get<LightingMsg::Select>(posts[1].value).app_id, 570u);
  EXPECT_EQ(std::get<LightingMsg::Select>(posts[2].value).app_id, std::nullopt);
  EXPECT_EQ(std::get<LightingMsg::Select>(posts[3].value).app_id, std::nullopt);
  const auto& view = std::get<LightingMsg::Calibrate>(posts[4].value).view;
  ASSERT_TRUE(view);
  EXPECT_EQ(view->color, "red");
  // A gain of 2 goes through in a view, although lighting_calibration_set refuses anything above
  // 1.
  EXPECT_EQ(view->corrections.at(0).gain[0], 2.0f);
  EXPECT_EQ(view->only, (std::vector<Target>{{LightingSource::Govee, "g", 0}}));
  EXPECT_FALSE(std::get<LightingMsg::Calibrate>(posts[5].value).view);
}

TEST_F(LightingCommands, CalibrationRoundTrip) {
  a.open_gate();
  EXPECT_EQ(a.call("lighting_calibration_get"), ok(Json::array()));
  // Three corrections out of order, of which the last two share source, device and fan, so two
  // rows are stored.
  const Json corrections = j(R"([{"source":"icue","device_id":"b","fan":0,"gain":[0.1,1,0]},)"
                             R"({"source":"aura","device_id":"a","fan":1,"gain":[0.3,0.3,0.3]},)"
                             R"({"source":"aura","device_id":"a","fan":1,"gain":[0.7,0.5,0.25]}])");
  EXPECT_EQ(a.call("lighting_calibration_set", {{"corrections", corrections}}), ok(nullptr));
  // One post for the whole list, not one per correction. Reading it here also clears it for the
  // checks below.
  EXPECT_EQ(a.posted().size(), 1u);
  auto got = a.call("lighting_calibration_get");
  ASSERT_TRUE(got.ok);
  // Ordered by source, device and fan; the later duplicate won; gains in
  // their shortest float form.
  EXPECT_EQ(dump_json(got.value), R"([{"source":"aura","device_id":"a","fan":1,"gain":[0.7,0.5,0.25]},)"
                                  R"({"source":"icue","device_id":"b","fan":0,"gain":[0.1,1,0]}])");

  // Each list has a single gain outside 0 to 1. The last, 1e300, is also too large for a float,
  // and it has to end in the same refusal.
  for (const char* bad : {R"([{"source":"icue","device_id":"x","fan":0,"gain":[1.5,1,1]}])",
                          R"([{"source":"icue","device_id":"x","fan":0,"gain":[1,-0.001,1]}])",
                          R"([{"source":"icue","device_id":"x","fan":0,"gain":[1,1,1e300]}])"}) {
    EXPECT_EQ(a.call("lighting_calibration_set", {{"corrections", j(bad)}}), rejected("invalid_calibration")) << bad;
  }
  EXPECT_EQ(manager::load_calibration(*a.fx.db).size(), 2u);
  EXPECT_TRUE(a.posted().empty());

  a.fx.exec(R"(CREATE TRIGGER refuse BEFORE INSERT ON lighting_calibration BEGIN SELECT RAISE(ABORT, 'refused'); END)");
  EXPECT_EQ(a.call("lighting_calibration_set", {{"corrections", corrections}}), rejected("db_error"));
  EXPECT_EQ(a.fx.records(), std::vector<std::string>{"db_error@lighting"});
  // Setting a list replaces the old one, as the empty list below shows. Both rows surviving a
  // refused insert means the replacement is undone as a whole.
  EXPECT_EQ(manager::load_calibration(*a.fx.db).size(), 2u);
  EXPECT_TRUE(a.posted().empty());
  a.fx.exec("DROP TRIGGER refuse");

  EXPECT_EQ(a.call("lighting_calibration_set", {{"corrections", Json::array()}}), ok(nullptr));
  EXPECT_EQ(a.call("lighting_calibration_get"), ok(Json::array()));
}

TEST_F(LightingCommands, StatusCopiesTheManagersState) {
  {
    // The inner scope gives the lock back before the call below, which has to read the same state.
    auto s = a.handle->state->lock();
    (*s)->active = "game";
    (*s)->app_id = 570;
    (*s)->theme = Theme{Effect::Static, {"#ff0000"}, 100, std::nullopt};
    (*s)->color = "#ff0000";
    (*s)->sources = {LightingSource::Dualsense};
  }
  // The theme has no vividness, so its key is left out, while lists without entries are written as
  // [].
  EXPECT_EQ(a.call("lighting_status"),
            ok(j(R"({"active":"game","app_id":570,"theme":{"effect":"static","colors":["#ff0000"],"brightness":100},)"
                 R"("color":"#ff0000","sources":["dualsense"],"problems":[]})")));
}

// The gate is not opened in this test, and the setting is still written and passed on.
TEST_F(LightingCommands, ALightingSettingWrittenTellsTheManager) {
  EXPECT_EQ(a.call("settings_set", {{"key", "lighting_enabled"}, {"value", "1"}}), ok(nullptr));
  auto posts = a.posted();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<LightingMsg::Reload>(posts[0].value));
  // The key contains `theme` but is no lighting setting, so it posts nothing. The refused value on
  // the next line posts nothing either.
  EXPECT_EQ(a.call("settings_set", {{"key", "theme_accent"}, {"value", "violet"}}), ok(nullptr));
  EXPECT_EQ(a.call("settings_set", {{"key", "lighting_trigger"}, {"value", "nope"}}), rejected("invalid_value"));
  EXPECT_TRUE(a.posted().empty());
}

TEST(LightingCommandsState, WithoutAManagedHandleTheShellRefuses) {
  // The plain fixture manages no lighting handle, so the dispatcher refuses before the command
  // itself can answer.
  test::AppFixture fx;
  EXPECT_EQ(fx.call("lighting_status"), rejected("state not managed for field `lighting` on command `lighting_status`"));
  EXPECT_EQ(fx.call("lighting_select", {{"appId", 1}}),
            rejected("state not managed for field `lighting` on command `lighting_select`"));
}
