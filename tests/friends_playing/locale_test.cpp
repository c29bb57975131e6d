// Numbers in outside text (store listings, JSON, settings, command answers)
// are read and written the same whatever the process's locale. The desktop
// run takes its locale from the environment; here it is a German one, whose
// decimal separator is the comma.
#include <gtest/gtest.h>

#include <clocale>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/strict_json.hpp"
#include "friends_playing/download.hpp"
#include "friends_playing/scenario.hpp"
#include "settings/settings.hpp"
#include "support/app_fixture.hpp"

namespace {

using namespace qm;

void german_locale() {
  // Missing, the locale would let every check here pass without meaning:
  // scripts/install-deps.sh generates it.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the locale de_DE.UTF-8 is not installed";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
}

class GermanLocale : public ::testing::Test {
 protected:
  void SetUp() override { german_locale(); }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

class GermanLocaleStore : public test::Scenario {
 protected:
  void SetUp() override {
    test::Scenario::SetUp();
    german_locale();
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    test::Scenario::TearDown();
  }
};

TEST_F(GermanLocale, NumberReadersAndWritersKeepThePoint) {
  EXPECT_EQ(friends_playing::storage_requirement_bytes("Hard Drive: 1,5 GB"), 1'500'000'000ull);
  EXPECT_EQ(friends_playing::storage_requirement_bytes("Storage: 1.5 TB"), 1'500'000'000'000ull);
  EXPECT_EQ(friends_playing::storage_requirement_bytes("Storage: 0.25 MB"), 250'000ull);

  auto parsed = strict_json::parse(R"({"mbps":12.5,"gain":0.875,"exp":2e-3})");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ((*parsed)["mbps"].get<double>(), 12.5);
  EXPECT_EQ((*parsed)["gain"].get<double>(), 0.875);
  EXPECT_EQ((*parsed)["exp"].get<double>(), 0.002);
  EXPECT_EQ(parse_json("[1.5]").value_or(Json())[0].get<double>(), 1.5);
  EXPECT_EQ(dump_json(Json{{"mbps", 12.5}, {"opacity", 0.25}}), R"({"mbps":12.5,"opacity":0.25})");
  EXPECT_EQ(fmt::format("{}", 0.85), "0.85");

  test::DbFixture f;
  f.exec("INSERT INTO settings VALUES ('theme_background_overlay_opacity', '0.5', 1)");
  auto s = settings::load(*f.db);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->theme_background_overlay_opacity, 0.5);
  EXPECT_TRUE(settings::put_checked(*f.db, "theme_background_overlay_opacity", "0.75"));
  EXPECT_FALSE(settings::put_checked(*f.db, "theme_background_overlay_opacity", "0,75"));
}

TEST_F(GermanLocale, CommandAnswersWriteThePoint) {
  test::AppFixture app;
  app.exec("INSERT INTO speed_test_result (mbps, measured_at) VALUES (12.5, 100)");
  EXPECT_EQ(dump_json(app.call("speed_test_latest").value), R"({"mbps":12.5,"measured_at":100})");
  ASSERT_TRUE(app.call("settings_set", {{"key", "theme_background_overlay_opacity"}, {"value", "0.75"}}).ok);
  const auto got = app.call("settings_get");
  ASSERT_TRUE(got.ok);
  EXPECT_NE(dump_json(got.value).find(R"("theme_background_overlay_opacity":0.75,)"), std::string::npos);
}

// The listed requirement of a store reply, read and stored.
TEST_F(GermanLocaleStore, ListedSizesAreRead) {
  no_crowd_size(20);
  minimum(20, "<strong>Hard Drive:</strong> 1,5 GB");
  EXPECT_EQ(friends_playing::download_for_app(*app.db, 20),
            (friends_playing::PlayingDownload{friends_playing::PlayingDownload::Status::NeedsSpeedTest,
                                              1'500'000'000ull, friends_playing::PlayingDownload::Source::Requirement,
                                              0}));
}

}  // namespace
