/*
 * Checks how the region used for prices is chosen and which currency belongs to it. A valid
 * store_region setting wins; otherwise the signed-in user's profile is asked for its country, and
 * US is the answer when neither gives one. The profile's answer is kept for one day, so the tests
 * count requests to tell a cached answer from a new one. Cache, key store and endpoints outlive a
 * single call, which is why the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <memory>

#include "key_store/key_store.hpp"
#include "metadata/fake_store.hpp"
#include "metadata/region.hpp"
#include "platform/secret_service.hpp"
#include "settings/settings.hpp"
#include "support/db_fixture.hpp"

using namespace qm;

namespace {

constexpr const char* SUMMARIES = "/ISteamUser/GetPlayerSummaries/v2/";

// `extra` is placed after the last member of the player object, so it has to be empty or start
// with a comma.
std::string profile(const std::string& id, const std::string& extra) {
  return R"({"response":{"players":[{"steamid":")" + id +
         R"(","personaname":"p","avatarfull":"a","communityvisibilitystate":3)" + extra + "}]}}";
}

// Starts each test with a stored key and one signed-in user, so a lookup can reach the profile
// request unless the test takes one of them away.
class Region : public ::testing::Test {
 protected:
  void SetUp() override {
    metadata::reset_region_cache_for_tests();
    secrets = std::make_shared<platform::MemorySecretBackend>();
    // The memory backend has to be in place before the key is set, or the key would go to another
    // store.
    key_store::set_backend_for_tests(secrets);
    key_store::reset_cache_for_tests();
    ASSERT_TRUE(key_store::set(key_store::STEAM_API_KEY, "KEY"));
    sign_in("76561197960287930");
  }
  void TearDown() override {
    metadata::reset_region_cache_for_tests();
    key_store::set_backend_for_tests(nullptr);
    key_store::reset_cache_for_tests();
  }
  void sign_in(const std::string& id) {
    // Clears the table first, so exactly one user is signed in.
    f.exec("DELETE FROM user");
    f.exec("INSERT INTO user (steam_id, persona_name, avatar_url, created_at) VALUES ('" + id + "', 'n', 'a', 1)");
  }
  std::string region() { return metadata::price_region(*f.db, [this] { return now; }); }
  std::size_t asked() { return store.server.request_count(); }

  test::FakeStore store;
  test::DbFixture f;
  std::shared_ptr<platform::MemorySecretBackend> secrets;
  std::int64_t now = 1'700'000'000;
};

TEST_F(Region, ValidSettingWinsWithoutRequest) {
  ASSERT_TRUE(settings::put(*f.db, "store_region", "SE", 1));
  EXPECT_EQ(region(), "SE");
  EXPECT_EQ(asked(), 0u);
  store.server.route("GET", SUMMARIES, test::Reply::json(profile("76561197960287930", R"(,"loccountrycode":"NO")")));
  // Lower case is not a valid code, so the setting is passed over and the profile is asked.
  ASSERT_TRUE(settings::put(*f.db, "store_region", "se", 1));
  EXPECT_EQ(region(), "NO");
  EXPECT_EQ(asked(), 1u);
  EXPECT_EQ(store.server.requests()[0].query_value("steamids"), "76561197960287930");
}

TEST_F(Region, ProfileCountryIsKeptForOneDay) {
  store.server.route("GET", SUMMARIES, test::Reply::json(profile("76561197960287930", R"(,"loccountrycode":"NO")")));
  EXPECT_EQ(region(), "NO");
  now += 86399;
  EXPECT_EQ(region(), "NO");
  EXPECT_EQ(asked(), 1u);
  store.server.route("GET", SUMMARIES, test::Reply::json(profile("76561197960287930", R"(,"loccountrycode":"PL")")));
  // The answer is now 86400 seconds old and has expired; one second earlier it was still used.
  now += 1;
  EXPECT_EQ(region(), "PL");
  EXPECT_EQ(asked(), 2u);
}

TEST_F(Region, ProfileWithoutUsableCodeStoresTheAbsence) {
  for (const char* extra : {"", R"(,"loccountrycode":"no")", R"(,"loccountrycode":"NOR")"}) {
    // The same user is asked about in each round, so the previous round's stored absence would
    // otherwise answer.
    metadata::reset_region_cache_for_tests();
    const auto before = asked();
    store.server.route("GET", SUMMARIES, test::Reply::json(profile("76561197960287930", extra)));
    EXPECT_EQ(region(), "US") << extra;
    store.server.route("GET", SUMMARIES, test::Reply::json(profile("76561197960287930", R"(,"loccountrycode":"NO")")));
    // The server would now say NO, so US can only come from the stored absence.
    EXPECT_EQ(region(), "US") << extra;  // answered from the cache
    EXPECT_EQ(asked(), before + 1) << extra;
  }
}

TEST_F(Region, FailedRequestStoresNothing) {
  store.server.route("GET", SUMMARIES, test::Reply::json("{}", 500));
  EXPECT_EQ(region(), "US");
  store.server.route("GET", SUMMARIES, test::Reply::json(profile("76561197960287930", R"(,"loccountrycode":"NO")")));
  EXPECT_EQ(region(), "NO");
  // The failure gave US but was not kept, so the second call asked again.
  EXPECT_EQ(asked(), 2u);
}

TEST_F(Region, NoUserOrNoKeyIsUSWithoutRequest) {
  // The server would answer NO, so a US answer here means the profile was not used.
  store.server.route("GET", SUMMARIES, test::Reply::json(profile("76561197960287930", R"(,"loccountrycode":"NO")")));
  f.exec("DELETE FROM user");
  EXPECT_EQ(region(), "US");
  sign_in("76561197960287930");
  ASSERT_TRUE(key_store::remove(key_store::STEAM_API_KEY));
  key_store::reset_cache_for_tests();
  EXPECT_EQ(region(), "US");
  EXPECT_EQ(asked(), 0u);
}

TEST_F(Region, AnotherUserNeverGetsThePreviousUsersCountry) {
  // Answers by the id in the request: only the first user has a country.
  store.server.route("GET", SUMMARIES, [](const test::RecordedRequest& r) {
    const auto id = r.query_value("steamids").value_or("");
    return test::Reply::json(profile(id, id == "76561197960287930" ? R"(,"loccountrycode":"NO")" : ""));
  });
  EXPECT_EQ(region(), "NO");
  sign_in("76561197960287931");
  EXPECT_EQ(region(), "US");
  // The second user is asked about although the first answer is still within its day.
  EXPECT_EQ(asked(), 2u);
  EXPECT_EQ(store.server.requests()[1].query_value("steamids"), "76561197960287931");
}

TEST(Currency, RegionTable) {
  // The table decides, not the national currency: SE gives EUR. Codes must match exactly, so "gb",
  // "GBR" and the empty text fall back to USD.
  const std::pair<const char*, const char*> cases[] = {
      {"SE", "EUR"}, {"DE", "EUR"}, {"XK", "EUR"}, {"ME", "EUR"}, {"LI", "CHF"}, {"CH", "CHF"}, {"ZA", "ZAR"},
      {"GB", "GBP"}, {"NO", "NOK"}, {"JP", "JPY"}, {"QA", "QAR"}, {"US", "USD"}, {"XX", "USD"}, {"gb", "USD"},
      {"GBR", "USD"}, {"", "USD"}, {"TW", "TWD"}, {"KZ", "KZT"}, {"UY", "UYU"},
      // Halves of two neighbouring codes in the table are no code.
      {"TB", "USD"}, {"EB", "USD"},
  };
  for (const auto& [region, currency] : cases) EXPECT_EQ(metadata::currency_for_region(region), currency) << region;
}

}  // namespace
