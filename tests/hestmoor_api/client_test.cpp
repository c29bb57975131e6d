// The maker's web API client against the loopback stand-in: headers per
// endpoint, status judgement, strict and bounded reply decoding, credentials.
#include <gtest/gtest.h>

#include <string>

#include "hestmoor_api/device.hpp"
#include "hestmoor_api/error_report.hpp"
#include "hestmoor_api/reply.hpp"
#include "hestmoor_api/request.hpp"
#include "support/hestmoor_fixture.hpp"

namespace qm {
namespace {

using hestmoor_api::HestmoorApiError;
using test::Reply;

class HestmoorApi : public test::HestmoorFixture {};

// Only the request headers the client chooses (not host, accept, user agent...).
std::vector<std::string> our_headers(const test::RecordedRequest& r) {
  // Order and repeats are kept, so comparing with an exact list also catches a header sent twice
  // or in another place. The names are matched in lower case.
  std::vector<std::string> out;
  for (const auto& [name, value] : r.headers)
    if (name == "authorization" || name == "x-client-id" || name == "content-type") out.push_back(name);
  return out;
}

TEST(HestmoorApiError, WireCodesAndStatusJudgement) {
  // A null code means success. The table steps over both ends of the 2xx range, 199 to 200 and 299
  // to 300. Only 401 and 404 have codes of their own; 403, a close neighbour, falls into the
  // general one.
  const std::pair<long, const char*> statuses[] = {
      {199, "hestmoor_error"}, {200, nullptr}, {204, nullptr},          {299, nullptr},
      {300, "hestmoor_error"}, {401, "unauthorized"}, {403, "hestmoor_error"}, {404, "not_found"},
      {418, "hestmoor_error"}, {500, "hestmoor_error"},
  };
  for (const auto& [status, wire] : statuses) {
    auto r = hestmoor_api::judge_status(status);
    if (!wire) {
      EXPECT_TRUE(r.has_value()) << status;
    } else {
      ASSERT_FALSE(r.has_value()) << status;
      // The error keeps the original number, so statuses that share "hestmoor_error" can still be
      // told apart.
      EXPECT_EQ(r.error().status, status);
      EXPECT_EQ(hestmoor_api::code(r.error()), wire) << status;
    }
  }
  EXPECT_EQ(hestmoor_api::code(HestmoorApiError::no_api_key()), "no_api_key");
  EXPECT_EQ(hestmoor_api::code(HestmoorApiError::network("x")), "network_error");
  EXPECT_EQ(hestmoor_api::code(HestmoorApiError{HestmoorApiError::Kind::KeyStore, "x", 0}), "key_store_error");
}

TEST_F(HestmoorApi, StatusesOverTheWire) {
  // 2xx with a body decodes whatever the exact status; outside 2xx the body is not read.
  const std::pair<int, const char*> cases[] = {
      {200, nullptr}, {299, nullptr}, {300, "hestmoor_error"}, {401, "unauthorized"},
      {403, "hestmoor_error"}, {404, "not_found"}, {500, "hestmoor_error"},
  };
  for (const auto& [status, wire] : cases) {
    // Each case sends the same valid body, so the status alone decides the result.
    api.script("GET", "/quillmarsh/account", Reply::json(R"({"steamId":"1","features":[]})", status), 1);
    auto r = hestmoor_api::get_account("tok");
    if (!wire) {
      EXPECT_TRUE(r.has_value()) << status;
    } else {
      ASSERT_FALSE(r.has_value()) << status;
      EXPECT_EQ(hestmoor_api::code(r.error()), wire) << status;
    }
  }
  // 204 where a record is expected: the empty body does not decode.
  api.script("GET", "/quillmarsh/account", Reply::text(204, ""), 1);
  auto empty = hestmoor_api::get_account("tok");
  ASSERT_FALSE(empty);
  // A reply that can't be decoded is reported as "network_error" even though its status was a
  // success.
  EXPECT_EQ(hestmoor_api::code(empty.error()), "network_error");
  // 204 where no record is read is a success.
  store_key();
  api.script("POST", "/quillmarsh/error", Reply::text(204, ""), 1);
  EXPECT_TRUE(hestmoor_api::upload_error_report({"db_error", "library", "0.6.0", "linux", "2026-01-01T00:00:00Z"},
                                                "c0ffee00-0000-4000-8000-000000000001"));
}

TEST_F(HestmoorApi, DeviceRequestsCarryNoCredentialAndNoClientId) {
  // The device calls need no key. One is stored anyway, so that a client which attached it by
  // mistake would show an authorization header below.
  store_key();
  auto code = hestmoor_api::request_device_code("Desk", "linux");
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(code->device_code, api.flows().at(0).device_code);
  EXPECT_EQ(code->interval, 5u);
  EXPECT_EQ(code->expires_in, 900u);
  auto token = hestmoor_api::poll_device_token(code->device_code);
  ASSERT_TRUE(token);
  // Nobody has approved the flow, so the poll succeeds with a status and no token. Waiting is a
  // normal reply here, not an error.
  EXPECT_EQ(token->status, "pending");
  EXPECT_FALSE(token->token);

  const auto reqs = api.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/quillmarsh/device/code");
  EXPECT_EQ(reqs[0].body, R"({"name":"Desk","platform":"linux"})");
  EXPECT_EQ(reqs[1].target, "/quillmarsh/device/token");
  EXPECT_EQ(reqs[1].body, R"({"deviceCode":")" + code->device_code + "\"}");
  for (const auto& r : reqs) {
    // The exact list rules out both authorization and x-client-id.
    EXPECT_EQ(our_headers(r), std::vector<std::string>{"content-type"}) << r.target;
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("user-agent"), "quillmarsh/0.6.0");
  }
}

TEST_F(HestmoorApi, AccountCarriesTheDeviceTokenOnly) {
  api.set_account("device-tok", "76561198000000001", {"lighting", "beta"});
  auto account = hestmoor_api::get_account("device-tok");
  ASSERT_TRUE(account) << account.error().message;
  EXPECT_EQ(account->steam_id, "76561198000000001");
  EXPECT_EQ(account->features, (std::vector<std::string>{"lighting", "beta"}));
  const auto r = api.requests().at(0);
  EXPECT_EQ(r.method, "GET");
  // A GET has no body and so no content-type, and the client id is not sent either.
  EXPECT_EQ(our_headers(r), std::vector<std::string>{"authorization"});
  EXPECT_EQ(r.header("authorization"), "Bearer device-tok");
  EXPECT_EQ(r.body, "");

  // The server knows only "device-tok", so any other token gets a 401.
  auto refused = hestmoor_api::get_account("other");
  ASSERT_FALSE(refused);
  EXPECT_EQ(hestmoor_api::code(refused.error()), "unauthorized");
}

TEST_F(HestmoorApi, ErrorReportCarriesKeyClientIdAndBodyInOrder) {
  store_key();
  ASSERT_TRUE(hestmoor_api::upload_error_report({"db_error", "library", "0.6.0", "linux", "2026-01-02T03:04:05Z"},
                                                "c0ffee00-0000-4000-8000-000000000001"));
  const auto r = api.requests().at(0);
  EXPECT_EQ(r.target, "/quillmarsh/error");
  // Of the requests tested here, this is the one that carries all three headers; their order is
  // checked as well.
  EXPECT_EQ(our_headers(r), (std::vector<std::string>{"authorization", "x-client-id", "content-type"}));
  EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(r.header("x-client-id"), "c0ffee00-0000-4000-8000-000000000001");
  // These keys use underscores, unlike deviceCode in the device requests. The report is built by
  // position, so reordering the struct's fields would put values under the wrong keys and fail
  // here.
  EXPECT_EQ(r.body,
            R"({"error_code":"db_error","module":"library","app_version":"0.6.0","os":"linux","reported_at":"2026-01-02T03:04:05Z"})");
  EXPECT_EQ(api.error_reports().size(), 1u);
}

TEST_F(HestmoorApi, KeyRowsSendNothingWithoutAKeyOrWhenTheStoreFails) {
  // Caches the fact that there is no key, so the lookup ends in "no_api_key" without an error from
  // the store.
  key_store::set_cached_steam_api_key(std::nullopt);
  auto none = hestmoor_api::upload_error_report({"a", "b", "0.6.0", "linux", "x"}, "id");
  ASSERT_FALSE(none);
  EXPECT_EQ(hestmoor_api::code(none.error()), "no_api_key");

  // The cached absence has to be dropped first. While it stands, the store is not read and its
  // failure would not come to light.
  key_store::reset_cache_for_tests();
  secrets->set_failure(platform::SecretStoreError{platform::SecretStoreError::Kind::Failure, "locked", {}});
  auto failed = hestmoor_api::upload_error_report({"a", "b", "0.6.0", "linux", "x"}, "id");
  // Cleared before the assertions, since a failing ASSERT returns at once and would leave the
  // store broken for whatever runs next.
  secrets->set_failure(std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(hestmoor_api::code(failed.error()), "key_store_error");
  // Covers both calls: the key is looked up before anything is sent, so neither reaches the
  // server.
  EXPECT_EQ(api.requests().size(), 0u);
}

TEST_F(HestmoorApi, RepliesDecodeStrictly) {
  struct Case {
    const char* body;
    bool ok;
  };
  const Case cases[] = {
      {R"({"steamId":"1","features":["a"],"extra":{"x":[1,2]}})", true},  // unknown members are skipped
      {R"(  {"steamId":"1","features":[]} )", true},                      // white space around it
      {R"({"steamId":"1"})", false},                                       // a required member missing
      {R"({"steamId":1,"features":[]})", false},                           // a wrong type
      {R"({"steamId":"1","features":[1]})", false},                        // a list of the wrong type
      {R"({"steamId":"1","features":[]} x)", false},                       // trailing characters
      {R"({"steamId":"1","steamId":"2","features":[]})", false},           // a repeated key
      {R"([1])", false},                                                   // not an object
      {"not json", false},
  };
  for (const auto& c : cases) {
    api.script("GET", "/quillmarsh/account", Reply::json(c.body), 1);
    auto r = hestmoor_api::get_account("tok");
    EXPECT_EQ(r.has_value(), c.ok) << c.body;
    if (!r) {
      // Whatever is wrong with the body, the caller sees the same code.
      EXPECT_EQ(hestmoor_api::code(r.error()), "network_error") << c.body;
    }
  }
  // The error's text says what was wrong, never what the reply held.
  for (const char* body : {R"({"steamId":"SECRETBYTES)", "{\"steamId\":\"SECRET\nBYTES\",\"features\":[]}",
                           R"({"steamId":"1","features":[]} "SECRETBYTES")", "SECRETBYTES",
                           R"({"steamId":"1","steamId":"SECRETBYTES","features":[]})"}) {
    // The marker sits at or near the point of failure in each body: in a string cut short, beside
    // a raw line feed that JSON forbids, after the end of the object, in place of any JSON, and in
    // the value of a repeated key.
    api.script("GET", "/quillmarsh/account", Reply::json(body), 1);
    auto r = hestmoor_api::get_account("tok");
    ASSERT_FALSE(r) << body;
    // Searches for "SECRET" alone because one body breaks the marker with a line feed.
    EXPECT_EQ(r.error().message.find("SECRET"), std::string::npos) << r.error().message;
  }
  // Numbers: negative, fractional or out-of-range counts do not decode.
  for (const char* interval : {"-1", "1.5", "\"5\"", "18446744073709551616"}) {
    // The interval is pasted in as JSON text, so the escaped "5" arrives as a string, not a
    // number. The last value is 2 to the power 64, one more than an unsigned 64-bit integer can
    // hold.
    auto j = parse_json(std::string(R"({"deviceCode":"d","userCode":"u","verifyUrl":"v","verifyUrlComplete":"w","interval":)") +
                        interval + R"(,"expiresIn":1})");
    // The text itself must parse, which shows that the refusal below comes from decoding the field
    // and not from the JSON syntax.
    ASSERT_TRUE(j) << interval;
    EXPECT_FALSE(hestmoor_api::decode_device_code(*j)) << interval;
  }
}

TEST_F(HestmoorApi, RepliesAreBoundedInDepthAndSize) {
  std::string deep(40, '[');
  deep += std::string(40, ']');
  EXPECT_FALSE(hestmoor_api::reply::parse(deep));
  // Nesting of exactly MAX_DEPTH is still accepted, so the limit is inclusive; the 40 levels above
  // lie beyond it.
  std::string shallow(hestmoor_api::reply::MAX_DEPTH, '[');
  shallow += std::string(hestmoor_api::reply::MAX_DEPTH, ']');
  EXPECT_TRUE(hestmoor_api::reply::parse(shallow));

  // The padding sits in an unknown member, which the decoder would otherwise skip, so size is the
  // only reason to refuse this reply. The padding alone reaches MAX_BODY_BYTES, and the text
  // around it goes past the limit.
  std::string huge = R"({"steamId":"1","features":[],"pad":")";
  huge += std::string(hestmoor_api::reply::MAX_BODY_BYTES, 'x');
  huge += "\"}";
  api.script("GET", "/quillmarsh/account", Reply::json(huge), 1);
  auto r = hestmoor_api::get_account("tok");
  ASSERT_FALSE(r);
  EXPECT_EQ(hestmoor_api::code(r.error()), "network_error");
}

TEST_F(HestmoorApi, CredentialNeverFollowsARedirectToAnotherHost) {
  test::HttpServer other;
  other.route("GET", "/elsewhere", Reply::json(R"({"steamId":"1","features":[]})"));
  api.script("GET", "/quillmarsh/account", Reply::redirect(other.url("/elsewhere")));
  auto r = hestmoor_api::get_account("secret-token");
  // Shows that the redirect was followed. Without this, a missing header could simply mean that no
  // request arrived.
  ASSERT_EQ(other.request_count(), 1u);
  EXPECT_FALSE(other.requests().at(0).header("authorization").has_value());
  // Either outcome is accepted, as the test is about the header; if the call does fail, it must be
  // with the usual code.
  if (!r) {
    EXPECT_EQ(hestmoor_api::code(r.error()), "network_error");
  }
}

TEST(HestmoorApiPath, ParametersAreCheckedSegments) {
  EXPECT_EQ(hestmoor_api::path::app_id(0), "0");
  // The largest 32-bit id, printed in full with no sign or grouping.
  EXPECT_EQ(hestmoor_api::path::app_id(4294967295u), "4294967295");
  EXPECT_TRUE(hestmoor_api::path::is_client_id("c0ffee00-0000-4000-8000-000000000001"));
  // A client id is lower-case hex in groups of 8, 4, 4, 4 and 12 joined by hyphens. The bad ones
  // are empty, upper case, one digit short, one digit long, holding a slash for a hyphen, a
  // relative path, and holding an underscore for a hyphen.
  for (const char* bad : {"", "C0FFEE00-0000-4000-8000-000000000001", "c0ffee00-0000-4000-8000-00000000000",
                          "c0ffee00-0000-4000-8000-0000000000011", "c0ffee00/0000-4000-8000-000000000001",
                          "../../../../../../../../../../../../x", "c0ffee00-0000-4000-8000_000000000001"})
    EXPECT_FALSE(hestmoor_api::path::is_client_id(bad)) << bad;
  // A poll id is 32 hex digits with no hyphens, and unlike a client id it may use upper case.
  EXPECT_TRUE(hestmoor_api::path::is_poll_id("0123456789abcdefABCDEF0123456789"));
  // In turn 31 digits, 33 digits, a "g" among the digits, and a slash that would split the path
  // segment although the length is right.
  for (const char* bad : {"0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
                          "0123456789abcdeg0123456789abcdef", "0123456789abcdef/123456789abcdef"})
    EXPECT_FALSE(hestmoor_api::path::is_poll_id(bad)) << bad;
}

}  // namespace
}  // namespace qm
