// The stored lighting in a real database: custom themes, automatic palettes,
// the default theme and the calibration.
#include <gtest/gtest.h>

#include "lighting/store.hpp"
#include "settings/settings.hpp"
#include "support/db_fixture.hpp"

using namespace qm;
using namespace qm::lighting;

namespace {

// Each test gets a new fixture and with it its own database handle. f must stay declared before
// db, because members are initialised in that order and db refers into f.
struct Store : ::testing::Test {
  test::DbFixture f;
  db::Db& db = *f.db;

  // An empty optional stands for SQL NULL, which keeps a cleared column apart from an empty text.
  // The defaulted comparison lets a test check all three columns at once.
  struct Row {
    std::optional<std::string> theme, palette;
    std::int64_t updated_at = 0;
    bool operator==(const Row&) const = default;
  };
  // Reads the raw columns past the theme loaders, so texts that are no valid theme, such as "T1",
  // can be checked too. Gives nullopt when there is no row. The statement is declared after the
  // lock and so is destroyed while the lock is still held.
  std::optional<Row> row(std::uint32_t app) {
    auto c = db.lock();
    auto st = (*c)->prepare("SELECT theme_json, auto_palette, updated_at FROM game_lighting WHERE app_id = ?");
    EXPECT_TRUE(st && st->bind(1, app));
    auto has = st->step();
    if (!has || !*has) return std::nullopt;
    return Row{*st->col_opt_text(0), *st->col_opt_text(1), *st->col_i64(2)};
  }
};

}  // namespace

TEST_F(Store, GameThemeLoadsOnlyValidThemes) {
  f.exec(R"(INSERT INTO game_lighting VALUES
    (1, '{"brightness":90,"effect":"breathing","colors":["#FF0000"],"extra":1}', NULL, 5),
    (2, NULL, '["#00ff00"]', 5),
    (3, 42, NULL, 5),
    (4, 'not json', NULL, 5),
    (5, '{"effect":"static","colors":["#000000","#111111","#222222","#333333"],"brightness":50}', NULL, 5),
    (6, '{"effect":"static","colors":["#000000"],"brightness":101}', NULL, 5),
    (7, '{"effect":"static","effect":"cycle","colors":["#000000"],"brightness":1}', NULL, 5))");
  EXPECT_EQ(theme::load_game_theme(db, 1), (Theme{Effect::Breathing, {"#FF0000"}, 90, std::nullopt}));
  // 2 has a palette only, 3 and 4 hold no theme object, 5 has four colours, 6 has brightness 101,
  // 7 names its effect twice, and 99 has no row. All of them read as no theme, without telling the
  // reasons apart.
  for (std::uint32_t app : {2u, 3u, 4u, 5u, 6u, 7u, 99u}) EXPECT_EQ(theme::load_game_theme(db, app), std::nullopt) << app;
}

TEST_F(Store, AutoPaletteLoadsAsStored) {
  f.exec(R"(INSERT INTO game_lighting VALUES
    (1, NULL, '["#ff0000","not a colour","#00ff00","#0000ff"]', 5),
    (2, NULL, '[]', 5),
    (3, NULL, NULL, 5),
    (4, NULL, '["#ff0000",1]', 5),
    (5, NULL, X'5B5D', 5))");
  using List = std::vector<std::string>;
  // The loader asks for a list of strings and does not check that they are colours, so "not a
  // colour" comes through in its place.
  EXPECT_EQ(theme::load_auto_palette(db, 1), (List{"#ff0000", "not a colour", "#00ff00", "#0000ff"}));
  // A stored empty list is a palette with no colours, not a missing one. Below, NULL, a list with
  // a number in it, a blob and an absent row do give nullopt.
  EXPECT_EQ(theme::load_auto_palette(db, 2), List{});
  for (std::uint32_t app : {3u, 4u, 5u, 99u}) EXPECT_EQ(theme::load_auto_palette(db, app), std::nullopt) << app;
}

TEST_F(Store, DefaultTheme) {
  // Unwraps two layers: a failed database read fails the test, while the inner optional tells
  // whether there is a usable theme.
  auto dflt = [&] {
    auto d = theme::load_default(db);
    EXPECT_TRUE(d.has_value());
    return d ? *d : std::nullopt;
  };
  EXPECT_EQ(dflt(), std::nullopt);
  // Unusable texts count as unset and not as an error: an empty text, an object without members,
  // and a theme without colours.
  for (const char* invalid : {"", "{}", R"({"effect":"static","colors":[],"brightness":100})"}) {
    ASSERT_TRUE(settings::put(db, "lighting_default_theme", invalid, 1));
    EXPECT_EQ(dflt(), std::nullopt) << invalid;
  }
  ASSERT_TRUE(settings::put(db, "lighting_default_theme", R"({"effect":"static","colors":["#7c3aed"],"brightness":100})", 1));
  EXPECT_EQ(dflt(), (Theme{Effect::Static, {"#7c3aed"}, 100, std::nullopt}));
}

TEST_F(Store, ThemeAndPaletteWritesLeaveEachOther) {
  ASSERT_TRUE(theme::save_game_theme(db, 10, std::string("T1"), 100));
  EXPECT_EQ(row(10), (Row{"T1", std::nullopt, 100}));
  ASSERT_TRUE(theme::save_auto_palette(db, 10, R"(["#ff0000"])", 200));
  EXPECT_EQ(row(10), (Row{"T1", R"(["#ff0000"])", 100}));  // the palette keeps the row's time
  // Clearing the theme keeps the row for its palette, and moves the time to 300.
  ASSERT_TRUE(theme::save_game_theme(db, 10, std::nullopt, 300));
  EXPECT_EQ(row(10), (Row{std::nullopt, R"(["#ff0000"])", 300}));

  // With no row yet there is no time to keep, so the new row takes the palette write's 400. The
  // theme write after it then sets 500.
  ASSERT_TRUE(theme::save_auto_palette(db, 11, "[]", 400));
  EXPECT_EQ(row(11), (Row{std::nullopt, "[]", 400}));
  ASSERT_TRUE(theme::save_game_theme(db, 11, std::string("T2"), 500));
  EXPECT_EQ(row(11), (Row{"T2", "[]", 500}));
}

TEST_F(Store, CalibrationLoadKeepsOnlyKnownSourcesAndGainsInRange) {
  f.exec(R"(INSERT INTO lighting_calibration VALUES
    ('icue', 'b', 2, 1, 0.5, 0),
    ('icue', 'b', 0, 0.25, 0.25, 0.25),
    ('govee', 'z', 0, 1.2, 1, 1),
    ('govee', 'a', 1, 0.1, 0.2, 0.3),
    ('Icue', 'a', 0, 1, 1, 1),
    ('hue', 'a', 0, 1, 1, 1),
    ('aura', 'a', 0, -0.1, 1, 1),
    ('aura', 'b', 0, 1, 1, 1.0000001))");
  // Three of the eight rows stay. 'Icue' and 'hue' are no known names, and 1.2, -0.1 and 1.0000001
  // lie outside 0 to 1. The order is by source name, so govee comes before icue, and then index 0
  // before 2, although they were inserted the other way round.
  EXPECT_EQ(manager::load_calibration(db), (std::vector<Correction>{
                                               {LightingSource::Govee, "a", 1, {0.1f, 0.2f, 0.3f}},
                                               {LightingSource::Icue, "b", 0, {0.25f, 0.25f, 0.25f}},
                                               {LightingSource::Icue, "b", 2, {1.0f, 0.5f, 0.0f}},
                                           }));
  // A row that does not read spoils the whole read.
  f.exec("INSERT INTO lighting_calibration VALUES ('icue', 'c', 0, 'x', 1, 1)");
  // A gain out of range costs only its own row, but a gain that is text empties the result, valid
  // rows included.
  EXPECT_TRUE(manager::load_calibration(db).empty());
  // Takes the bad row out again, so the next empty result can only come from the negative index.
  f.exec("DELETE FROM lighting_calibration WHERE device_id = 'c'");
  f.exec("INSERT INTO lighting_calibration VALUES ('icue', 'c', -1, 1, 1, 1)");
  EXPECT_TRUE(manager::load_calibration(db).empty());
}

TEST_F(Store, CalibrationSaveReplacesAllOrNothing) {
  const std::vector<Correction> first{{LightingSource::Icue, "a", 0, {0.5f, 0.5f, 0.5f}},
                                      {LightingSource::Govee, "g", 3, {1.0f, 0.0f, 0.1f}}};
  ASSERT_TRUE(commands::save_calibration(db, first));
  // Saved with iCUE first and loaded with Govee first: the load sets the order, not the save.
  EXPECT_EQ(manager::load_calibration(db), (std::vector<Correction>{first[1], first[0]}));

  // A later entry for the same key replaces the earlier one.
  const std::vector<Correction> twice{{LightingSource::Aura, "x", 1, {0.1f, 0.1f, 0.1f}},
                                      {LightingSource::Aura, "x", 1, {0.9f, 0.9f, 0.9f}}};
  ASSERT_TRUE(commands::save_calibration(db, twice));
  // Only the 0.9 entry is left. The two rows of the first save are gone as well, since a save
  // replaces the whole table.
  EXPECT_EQ(manager::load_calibration(db), (std::vector<Correction>{twice[1]}));

  // A failing insert rolls the whole write back.
  f.exec(R"(CREATE TRIGGER refuse BEFORE INSERT ON lighting_calibration WHEN NEW.device_id = 'boom'
            BEGIN SELECT RAISE(ABORT, 'boom'); END)");
  // The good entry is listed before the refused one, so a save that kept what it had already done
  // would lose the old row or leave "ok" behind.
  const std::vector<Correction> failing{{LightingSource::Icue, "ok", 0, {1.0f, 1.0f, 1.0f}},
                                        {LightingSource::Icue, "boom", 0, {1.0f, 1.0f, 1.0f}}};
  EXPECT_FALSE(commands::save_calibration(db, failing));
  EXPECT_EQ(manager::load_calibration(db), (std::vector<Correction>{twice[1]}));
  auto c = db.lock();
  ASSERT_TRUE(c);
  // RAISE(ABORT) undoes the failing statement but leaves the transaction open, so the save has to
  // end it itself. Left open, it would catch later writes on this connection.
  EXPECT_FALSE((*c)->in_transaction());
}

TEST_F(Store, CalibrationSaveOfNothingDeletesAll) {
  ASSERT_TRUE(commands::save_calibration(db, std::vector<Correction>{{LightingSource::Icue, "a", 0, {1, 1, 1}}}));
  // An empty list is an order to clear and not a call to ignore. The row saved before it makes the
  // difference visible.
  ASSERT_TRUE(commands::save_calibration(db, {}));
  EXPECT_TRUE(manager::load_calibration(db).empty());
}
