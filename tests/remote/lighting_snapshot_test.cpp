// The remote lighting view from a real database and a lighting handle's
// state, with the gate open and closed.
#include <gtest/gtest.h>

#include "account/account.hpp"
#include "lighting/handle.hpp"
#include "remote/lighting_snapshot.hpp"
#include "settings/settings.hpp"
#include "support/app_fixture.hpp"

using namespace qm;
using namespace qm::remote::lighting;
using qm::lighting::Effect;
using qm::lighting::LightingState;
using qm::lighting::Theme;

namespace {

// Tests store settings and game_lighting rows, change the shared lighting state, and compare the
// view from compute_snapshot with the one expected. The fixture opens the feature gate and
// registers a handle on the same state object, so a test sets what is showing without running any
// lighting task. The gate override lives outside the fixture, so each test has to end with it
// cleared.
const char* kDefault = R"({"effect":"static","colors":["#7c3aed"],"brightness":100})";

struct Snapshot : ::testing::Test {
  test::AppFixture fx;
  std::shared_ptr<Guarded<LightingState>> state = std::make_shared<Guarded<LightingState>>();

  void SetUp() override {
    account::set_test_features(std::vector<std::string>{"lighting"});
    // The receiver is dropped when SetUp returns. The handle only needs a sender to be built, and
    // these tests read its state and send it nothing.
    auto [tx, rx] = qm::lighting::LightingChannel::make();
    fx.app.manage(std::make_shared<qm::lighting::LightingHandle>(state, std::move(tx)));
  }
  void TearDown() override { account::set_test_features(std::nullopt); }

  // A failed ASSERT here leaves this helper only; the test is marked failed but runs on.
  void put(const char* key, const std::string& value) { ASSERT_TRUE(settings::put(*fx.db, key, value, 1)); }
  // Sets all four fields under one lock, released on return. Tests call it again to restore a
  // field they cleared, so that one field at a time is missing.
  void showing_preview() {
    auto s = state->lock();
    (*s)->active = "preview";
    (*s)->theme = Theme{Effect::Breathing, {"#ff0000", "#00ff00"}, 40, std::nullopt};
    (*s)->color = "#990000";
    (*s)->app_id = 1;
  }
  std::optional<LightingGameTheme> game(std::uint32_t app) { return compute_snapshot(fx.app, app).game; }
};

}  // namespace

// The settings, the state and a game row are all filled in, so an empty view can only come from
// the gate.
TEST_F(Snapshot, AClosedGateReportsNothingWhateverIsStored) {
  account::set_test_features(std::nullopt);
  put("lighting_enabled", "1");
  put("lighting_sync_all", "1");
  showing_preview();
  fx.exec(R"(INSERT INTO game_lighting VALUES (570, NULL, '["#ff0000"]', 1))");
  EXPECT_EQ(compute_snapshot(fx.app, 570u), LightingSnapshot{});
}

TEST_F(Snapshot, EnabledSyncAllAndShowing) {
  showing_preview();
  // The state already holds a preview, but lighting_enabled is not stored yet, so nothing counts
  // as showing.
  EXPECT_EQ(compute_snapshot(fx.app, std::nullopt), (LightingSnapshot{true, false, false, std::nullopt, std::nullopt}));
  put("lighting_enabled", "1");
  put("lighting_sync_all", "1");
  EXPECT_EQ(compute_snapshot(fx.app, std::nullopt),
            (LightingSnapshot{true, true, true, LightingShowing{"preview", Effect::Breathing, {"#ff0000", "#00ff00"}, "#990000"},
                              std::nullopt}));
  // A theme without an active kind (or the other way round) shows nothing.
  (*state->lock())->active.reset();
  EXPECT_EQ(compute_snapshot(fx.app, std::nullopt).showing, std::nullopt);
  showing_preview();
  (*state->lock())->theme.reset();
  EXPECT_EQ(compute_snapshot(fx.app, std::nullopt).showing, std::nullopt);
  // No colour yet: null colour.
  showing_preview();
  (*state->lock())->color.reset();
  EXPECT_EQ(compute_snapshot(fx.app, std::nullopt).showing->color, std::nullopt);
  // Values other than "1" read as off.
  put("lighting_enabled", "true");
  put("lighting_sync_all", "yes");
  // Active kind and theme are still set here, so showing is empty only because lighting reads as
  // off.
  auto off = compute_snapshot(fx.app, 570u);
  EXPECT_FALSE(off.enabled);
  EXPECT_FALSE(off.sync_all);
  EXPECT_EQ(off.showing, std::nullopt);
  EXPECT_TRUE(off.game);  // the game is reported while lighting is off
}

TEST_F(Snapshot, SourceWordsOfTheGame) {
  // The rows walk down the choice of source. Row 1 has a usable theme: "custom". Row 2 has four
  // colours and row 3 brightness 101, so both themes are passed over for the stored list, "auto",
  // which is reported as it stands, even with "x" in it. Row 4's empty list leads to the default
  // theme. Rows 5 and 6 have no readable list and stay "pending", as does game 7, which has no
  // row.
  fx.exec(R"(INSERT INTO game_lighting VALUES
    (1, '{"effect":"static","colors":["#111111"],"brightness":50}', '["#aa0000"]', 1),
    (2, '{"effect":"static","colors":["#000000","#111111","#222222","#333333"],"brightness":50}', '["#aa0000"]', 1),
    (3, '{"effect":"static","colors":["#111111"],"brightness":101}', '["#aa0000","x","#cc0000","#dd0000"]', 1),
    (4, NULL, '[]', 1),
    (5, NULL, NULL, 1),
    (6, NULL, 'not a list', 1))");
  put("lighting_default_theme", kDefault);
  EXPECT_EQ(game(1), (LightingGameTheme{1, "custom", {"#111111"}}));
  EXPECT_EQ(game(2), (LightingGameTheme{2, "auto", {"#aa0000"}}));
  EXPECT_EQ(game(3), (LightingGameTheme{3, "auto", {"#aa0000", "x", "#cc0000", "#dd0000"}}));
  EXPECT_EQ(game(4), (LightingGameTheme{4, "default", {"#7c3aed"}}));
  EXPECT_EQ(game(5), (LightingGameTheme{5, "pending", {}}));
  EXPECT_EQ(game(6), (LightingGameTheme{6, "pending", {}}));
  EXPECT_EQ(game(7), (LightingGameTheme{7, "pending", {}}));
  // A default without colours turns game 4 from "default" into "none". Game 5 stays "pending",
  // since it never gets as far as the default.
  put("lighting_default_theme", R"({"effect":"static","colors":[],"brightness":100})");
  EXPECT_EQ(game(4), (LightingGameTheme{4, "none", {}}));
  EXPECT_EQ(game(5), (LightingGameTheme{5, "pending", {}}));
  EXPECT_EQ(compute_snapshot(fx.app, std::nullopt).game, std::nullopt);
}

// The preview in the state carries app id 1 while the game asked for is 570; neither part hides
// the other.
TEST_F(Snapshot, ShowingAndGameAreIndependent) {
  put("lighting_enabled", "1");
  showing_preview();
  fx.exec(R"(INSERT INTO game_lighting VALUES (570, NULL, '["#00aa00"]', 1))");
  auto v = compute_snapshot(fx.app, 570u);
  ASSERT_TRUE(v.showing && v.game);
  EXPECT_EQ(v.showing->kind, "preview");
  EXPECT_EQ(v.game->theme, "auto");
}

// Uses no fixture, because SetUp would register a handle. It therefore opens and clears the gate
// itself.
TEST(SnapshotWithoutManager, NoHandleNoShowing) {
  test::AppFixture fx;
  account::set_test_features(std::vector<std::string>{"lighting"});
  ASSERT_TRUE(settings::put(*fx.db, "lighting_enabled", "1", 1));
  EXPECT_EQ(compute_snapshot(fx.app, std::nullopt), (LightingSnapshot{true, true, false, std::nullopt, std::nullopt}));
  account::set_test_features(std::nullopt);
}
