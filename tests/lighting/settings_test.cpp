// The manager's settings step: reading rules and defaults, the process-wide
// cells it sets, and the known devices' load and write-back.
#include <gtest/gtest.h>

#include "account/account.hpp"
#include "lighting/devices.hpp"
#include "lighting/lighting_settings.hpp"
#include "lighting/store.hpp"
#include "settings/settings.hpp"
#include "support/db_fixture.hpp"

using namespace qm;
using namespace qm::lighting;
using namespace qm::lighting::manager;
using qm::lighting::theme::Rgb;

namespace {

// Opens the "lighting" feature gate for one test and puts back the process-wide cells afterwards.
// Those cells outlive the rig's database, so without the destructor one test's devices, Govee
// selection or rest colour would show up in the next.
struct SettingsRig : test::DbFixture {
  SettingsRig() { account::set_test_features(std::vector<std::string>{"lighting"}); }
  ~SettingsRig() {
    account::set_test_features(std::nullopt);
    // Each lock lives for its own if statement, so no two are held together, and a lock that fails
    // skips its reset.
    if (auto r = lock_known_devices()) **r = {};
    if (auto g = lock_govee_selection()) **g = std::nullopt;
    if (auto b = lock_board_rest()) **b = {};
  }
  // ASSERT leaves only this helper when the write fails: the test is marked failed but runs on.
  void set(const std::string& k, const std::string& v) { ASSERT_TRUE(settings::put(*db, k, v, 0).has_value()); }
  std::optional<std::string> stored(const std::string& k) { return *settings::read(*db, k); }
};

}  // namespace

TEST(LightingSettings, DefaultsOfAnEmptyDatabase) {
  SettingsRig r;
  const auto s = apply_settings(*r.db);
  // An unset source list means all five sources, in this order.
  EXPECT_EQ(s.sources, (std::vector<LightingSource>{LightingSource::Icue, LightingSource::Aura, LightingSource::Chroma,
                                                    LightingSource::Govee, LightingSource::Dualsense}));
  EXPECT_FALSE(s.enabled);
  EXPECT_FALSE(s.default_theme);
  EXPECT_FALSE(s.govee_lights);
  EXPECT_TRUE(s.calibration.empty());
  EXPECT_FALSE(s.trigger_big_screen || s.capture_grid || s.sync_all || s.govee_from_wallpaper);
  EXPECT_EQ(s.vividness, Vividness::Balanced);
  EXPECT_EQ(**lock_board_rest(), Rgb{}) << "unset is black";
}

TEST(LightingSettings, ReadingRules) {
  SettingsRig r;
  r.set("lighting_enabled", "1");
  // Govee is named before iCUE here, and the result below keeps that order instead of the default
  // one.
  r.set("lighting_sources", R"(["govee","icue"])");
  // The unknown member "x" does not spoil the theme.
  r.set("lighting_default_theme", R"({"colors":["#ABCDEF"],"brightness":40,"effect":"cycle","x":1})");
  r.set("lighting_govee_lights", R"(["AA:BB","CC"])");
  r.set("lighting_trigger", "game");  // not allowed: launch
  r.set("lighting_sync_capture", "grid");
  r.set("lighting_sync_all", "1");
  r.set("lighting_govee_color", "wallpaper");
  r.set("lighting_sync_vividness", "vivid");
  r.set("lighting_board_rest", "#102030");
  ASSERT_TRUE(commands::save_calibration(*r.db, std::vector<Correction>{{LightingSource::Aura, "gpu0", 0, {1, 0.5f, 0}}}));
  auto s = apply_settings(*r.db);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.sources, (std::vector{LightingSource::Govee, LightingSource::Icue}));
  EXPECT_EQ(s.default_theme, (Theme{Effect::Cycle, {"#ABCDEF"}, 40, std::nullopt}));
  EXPECT_EQ(s.govee_lights, (std::vector<std::string>{"AA:BB", "CC"}));
  EXPECT_FALSE(s.trigger_big_screen);
  EXPECT_TRUE(s.capture_grid && s.sync_all && s.govee_from_wallpaper);
  EXPECT_EQ(s.vividness, Vividness::Vivid);
  EXPECT_EQ(s.calibration.size(), 1u);
  // apply_settings also fills shared cells besides the struct it returns, so both cells are read
  // back here.
  EXPECT_EQ(**lock_govee_selection(), s.govee_lights);
  EXPECT_EQ(**lock_board_rest(), (Rgb{0x10, 0x20, 0x30}));

  // The gate closed: lighting_enabled "1" counts for nothing.
  account::set_test_features(std::vector<std::string>{});
  EXPECT_FALSE(apply_settings(*r.db).enabled);
  // Invalid texts read as their defaults.
  r.set("lighting_board_rest", "102030");
  // An empty colour list makes the theme unusable, so it reads as no default theme.
  r.set("lighting_default_theme", R"({"colors":[],"brightness":40,"effect":"static"})");
  // One unknown name voids the whole list: the result is the five defaults, not iCUE alone.
  r.set("lighting_sources", R"(["icue","hue"])");
  s = apply_settings(*r.db);
  // The cell held 0x10, 0x20, 0x30 from the first apply, so black shows that an invalid text
  // overwrites the old colour.
  EXPECT_EQ(**lock_board_rest(), Rgb{});
  EXPECT_FALSE(s.default_theme);
  EXPECT_EQ(s.sources.size(), 5u);
}

TEST(LightingSettings, ADatabaseFailureGivesNoSources) {
  SettingsRig r;
  // Without the table the reads themselves fail. That must differ from an empty database, where
  // unset sources mean all five: after a failure no source may run.
  r.exec("DROP TABLE settings");
  const auto s = apply_settings(*r.db);
  EXPECT_TRUE(s.sources.empty());
  EXPECT_FALSE(s.enabled);
  EXPECT_TRUE(s.calibration.empty());
}

TEST(KnownDevicesSetting, LoadedAtStartAndWrittenBackWhenChanged) {
  SettingsRig r;
  r.set("lighting_known_devices", R"([{"model":"LIGHTING NODE CORE","serial":"S","id":"d1","fans":[8]}])");
  load_known_devices(*r.db);
  {
    // The block gives the lock back before apply_settings, which looks at the same registry.
    auto reg = lock_known_devices();
    ASSERT_TRUE(reg);
    EXPECT_EQ((*reg)->devices, (std::vector<KnownDevice>{{"LIGHTING NODE CORE", "S", "d1", {8}}}));
    EXPECT_FALSE((*reg)->changed);
  }
  // Unchanged: nothing written.
  r.set("lighting_known_devices", "junk");
  (void)apply_settings(*r.db);
  // The junk would be gone had apply_settings written the list, so its survival proves that a
  // clear changed flag means no write.
  EXPECT_EQ(r.stored("lighting_known_devices"), "junk");
  // A backend changes it: the next read writes the whole list over the junk.
  {
    auto reg = lock_known_devices();
    (*reg)->devices.push_back({"M", "T", "d2", {0, 4}});
    (*reg)->changed = true;
  }
  (void)apply_settings(*r.db);
  // The written text comes from the registry alone: d1 as loaded, then d2 as pushed, with the zero
  // in its fans kept.
  EXPECT_EQ(r.stored("lighting_known_devices"),
            R"([{"model":"LIGHTING NODE CORE","serial":"S","id":"d1","fans":[8]},)"
            R"({"model":"M","serial":"T","id":"d2","fans":[0,4]}])");
  // The write clears the flag, or each later settings read would write again.
  EXPECT_FALSE((**lock_known_devices()).changed);
  // An unparsable stored text leaves the registry as it is.
  load_known_devices(*r.db);
  // This is well-formed JSON, but its object has none of a device's members. The load refuses it
  // and the two devices from the load before stay.
  r.set("lighting_known_devices", "[{}]");
  load_known_devices(*r.db);
  EXPECT_EQ((**lock_known_devices()).devices.size(), 2u);
}
