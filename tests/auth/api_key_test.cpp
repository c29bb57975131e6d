/*
 * Drives the API key commands against a loopback Steam and an in-memory secret store, then
 * compares the exact JSON answer, the stored secret and the key that later calls would get. Where
 * a key gets checked, a test first routes Steam's reply for the player summaries and then sends
 * the command through the fixture's app. The secret store's failure switch and its lookup counter
 * tell cached state from stored state. A closing table pins the code string of several error
 * kinds.
 */
#include <gtest/gtest.h>

#include "auth/api_key.hpp"
#include "auth/commands.hpp"
#include "fixture.hpp"

namespace {

using qm::Json;
using qm::test::Reply;

constexpr const char* SUMMARIES = "/ISteamUser/GetPlayerSummaries/v2/";
// One listed player is what makes a key count as valid: the same 200 reply with an empty list ends
// in validation_empty_response.
const char* ONE_PLAYER =
    R"({"response":{"players":[{"steamid":"76561197960435530","personaname":"R","avatarfull":"a","communityvisibilitystate":3}]}})";

class ApiKey : public qm::test::AuthFixture {
 protected:
  // A refused key still comes back as a successful command result, with valid set to false and a
  // code in error. An error value from the handler therefore fails the test here, and the empty
  // string returned then matches no expected answer.
  std::string set_key(const std::string& key) {
    const Json args{{"key", key}};
    qm::commands::Call call(app, "api_key_set", args);
    auto out = qm::auth::api_key_set(call);
    EXPECT_TRUE(out.has_value());  // never a rejection
    return out ? qm::dump_json(*out) : "";
  }
  std::string status() {
    const Json args = Json::object();
    qm::commands::Call call(app, "api_key_status", args);
    auto out = qm::auth::api_key_status(call);
    EXPECT_TRUE(out.has_value());
    return out ? qm::dump_json(*out) : "";
  }
};

TEST_F(ApiKey, KeyIsValidatedAndStoredTrimmed) {
  steam.route("GET", SUMMARIES, Reply::json(ONE_PLAYER));
  EXPECT_EQ(status(), R"({"present":false})");
  // One k stands between blanks, a tab and a no-break space. Trimming ASCII blanks alone would
  // leave the last one in the key.
  EXPECT_EQ(set_key("  k\t\u00A0"), R"({"valid":true,"error":null})");
  ASSERT_EQ(steam.request_count(), 1u);
  // The query proves that the key was trimmed before Steam was asked, not just before it was
  // stored.
  EXPECT_EQ(steam.requests()[0].raw_query, std::string("key=k&steamids=") + qm::auth::KEY_CHECK_STEAM_ID);
  EXPECT_EQ(stored_key(), "k");
  EXPECT_EQ(status(), R"({"present":true})");
  EXPECT_EQ(qm::auth::require_api_key().value_or(""), "k");
}

TEST_F(ApiKey, RefusalsAnswerWithTheirCode) {
  struct Case {
    const char* key;
    Reply reply;
    const char* answer;
    std::size_t requests;
  };
  // The two blank keys are paired with a good Steam reply, so only a check made before the request
  // can refuse them, hence 0 requests. The last case is a 200 whose body is not JSON, which counts
  // as network_error and not as steam_error.
  const Case cases[] = {
      {"   ", Reply::json(ONE_PLAYER), R"({"valid":false,"error":"empty_key"})", 0},
      {"", Reply::json(ONE_PLAYER), R"({"valid":false,"error":"empty_key"})", 0},
      {"k", Reply::json(R"({"response":{"players":[]}})"), R"({"valid":false,"error":"validation_empty_response"})", 1},
      {"k", Reply::json("{}", 403), R"({"valid":false,"error":"invalid_api_key"})", 1},
      {"k", Reply::json("{}", 500), R"({"valid":false,"error":"steam_error"})", 1},
      {"k", Reply::text(200, "<html></html>"), R"({"valid":false,"error":"network_error"})", 1},
  };
  for (const auto& c : cases) {
    // The server's count runs on over all cases, so each case looks at the difference.
    const std::size_t before = steam.request_count();
    steam.route("GET", SUMMARIES, c.reply);
    EXPECT_EQ(set_key(c.key), c.answer) << c.key;
    EXPECT_EQ(steam.request_count() - before, c.requests) << c.answer;
    EXPECT_EQ(stored_key(), std::nullopt) << c.answer;
  }
  EXPECT_EQ(status(), R"({"present":false})");
}

TEST_F(ApiKey, RejectedNewKeyKeepsTheOldOne) {
  steam.route("GET", SUMMARIES, Reply::json(ONE_PLAYER));
  ASSERT_EQ(set_key("old"), R"({"valid":true,"error":null})");
  // With status 200 this body would give validation_empty_response, so the expected
  // invalid_api_key shows that the 403 is judged before the body.
  steam.route("GET", SUMMARIES, Reply::json(R"({"response":{"players":[]}})", 403));
  EXPECT_EQ(set_key("new"), R"({"valid":false,"error":"invalid_api_key"})");
  EXPECT_EQ(stored_key(), "old");
  EXPECT_EQ(qm::auth::require_api_key().value_or(""), "old");
}

TEST_F(ApiKey, FailingStoreKeepsTheOldState) {
  steam.route("GET", SUMMARIES, Reply::json(ONE_PLAYER));
  ASSERT_EQ(set_key("old"), R"({"valid":true,"error":null})");
  // Steam still accepts any key on this route, so the refusal of "new" can only come from the
  // store. While the store fails, the old key must be answered from memory.
  secrets->set_failure(qm::platform::SecretStoreError{qm::platform::SecretStoreError::Kind::Failure, "locked", {}});
  EXPECT_EQ(set_key("new"), R"({"valid":false,"error":"key_store_error"})");
  EXPECT_EQ(status(), R"({"present":true})");
  EXPECT_EQ(qm::auth::require_api_key().value_or(""), "old");

  // Clearing fails too, and the cached key stays.
  const Json args = Json::object();
  qm::commands::Call call(app, "api_key_clear", args);
  auto cleared = qm::auth::api_key_clear(call);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "key_store_error");
  EXPECT_EQ(qm::auth::require_api_key().value_or(""), "old");
  // The failure is lifted before the store itself is examined, to show that neither refused call
  // touched the old secret.
  secrets->set_failure(std::nullopt);
  EXPECT_EQ(stored_key(), "old");
}

TEST_F(ApiKey, UnreadableStoreIsKeyStoreErrorAndReadsAsAbsent) {
  // No key has been read or stored yet and SetUp emptied the cache, so the first read has to go to
  // the store. The caller who needs the key sees the failure, while the status answer reduces it
  // to false.
  secrets->set_failure(qm::platform::SecretStoreError{qm::platform::SecretStoreError::Kind::NoAccess, "no bus", {}});
  auto key = qm::auth::require_api_key();
  ASSERT_FALSE(key);
  EXPECT_EQ(qm::auth::error_code(key.error()), "key_store_error");
  EXPECT_EQ(status(), R"({"present":false})");
}

TEST_F(ApiKey, ClearForgetsWithoutReadingTheStoreAgain) {
  const Json args = Json::object();
  qm::commands::Call call(app, "api_key_clear", args);
  auto nothing = qm::auth::api_key_clear(call);  // nothing stored: still a success
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->is_null());

  ASSERT_TRUE(qm::auth::store_api_key("k"));
  ASSERT_TRUE(qm::auth::api_key_clear(call));
  EXPECT_EQ(stored_key(), std::nullopt);
  // Taken after the clear, so an unchanged count at the end proves that the absence itself is
  // remembered: both calls answer without asking the store.
  const std::size_t lookups = secrets->lookups();
  EXPECT_EQ(status(), R"({"present":false})");
  auto key = qm::auth::require_api_key();
  ASSERT_FALSE(key);
  EXPECT_EQ(qm::auth::error_code(key.error()), "no_api_key");
  EXPECT_EQ(secrets->lookups(), lookups);
}

TEST(AuthError, Codes) {
  using qm::auth::AuthError;
  using qm::auth::OpenIdError;
  using qm::steam_api::SteamApiError;
  // A wrapped error keeps a code of its own instead of one per wrapper: steam_api gives
  // steam_error for status 500 but not_found for a missing item.
  const std::pair<AuthError, const char*> cases[] = {
      {AuthError::key_store(qm::key_store::KeyStoreError::platform_failure("x")), "key_store_error"},
      {AuthError::steam_api(SteamApiError::status_code(500)), "steam_error"},
      {AuthError::steam_api(SteamApiError::not_found("x")), "not_found"},
      {AuthError::openid(OpenIdError::unexpected_mode("cancel")), "unexpected_mode"},
      {AuthError::openid(OpenIdError::network("x")), "network_error"},
      {AuthError::database(qm::db::DbError::poisoned()), "db_error"},
      {AuthError::no_api_key(), "no_api_key"},
      {AuthError::no_player("1"), "no_player"},
  };
  for (const auto& [e, want] : cases) EXPECT_EQ(qm::auth::error_code(e), want);
}

}  // namespace
