// Device-code sign-in, the cached account, the enabled features, refresh and
// sign-out, through the commands, against the maker's service on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "account/account.hpp"
#include "account/commands.hpp"
#include "commands/dispatcher.hpp"
#include "settings/settings.hpp"
#include "support/hestmoor_fixture.hpp"

namespace qm {
namespace {

using test::Reply;

// Gives each test an app with its own pending sign-in slot and a listener that counts feature
// reloads. The tests drive the commands and then compare four traces: the key store, the cached
// setting, the emitted events and the requests the service recorded.
class Account : public test::HestmoorFixture {
 protected:
  void SetUp() override {
    HestmoorFixture::SetUp();
    account::reset_for_tests();
    pending = std::make_shared<account::PendingSignIn>();
    // The test keeps its own pointer to the object it hands to the app, so it can look into the
    // slot while the commands change it.
    app.manage(pending);
    listener = std::make_shared<account::FeaturesChanged>();
    // The counter is atomic because refreshes in some tests run on other threads.
    listener->notify = [this] { ++reloads; };
    app.manage(listener);
  }

  // Runs a command body as the dispatcher would and returns its outcome.
  commands::Outcome run(std::string_view name, Json args = Json::object()) {
    const commands::Command* c = commands::find(name);
    EXPECT_NE(c, nullptr) << name;
    commands::Call call(app, name, args);
    return c->body(call);
  }

  // A rejected outcome is recorded as a failure and yields a text that matches no status, so the
  // caller's comparison fails too instead of dereferencing an error.
  std::string status_of(const commands::Outcome& o) {
    EXPECT_TRUE(o.has_value()) << (o ? "" : o.error());
    return o ? (*o)["status"].get<std::string>() : "";
  }

  std::optional<std::string> cached_setting() {
    // Two layers: the outer result says whether the read worked, the inner optional whether the
    // setting exists. A failed read is reported here and then looks like an absent setting.
    auto v = settings::read(*fixture.db, "account_features");
    EXPECT_TRUE(v.has_value());
    return v ? *v : std::nullopt;
  }

  // Signs in through the commands: start, approve on the service, poll.
  void sign_in(std::vector<std::string> features = {"lighting"}) {
    auto start = run("account_sign_in_start");
    // A failing ASSERT leaves this helper only, not the test that called it, so the test goes on
    // without a sign-in.
    ASSERT_TRUE(start) << start.error();
    api.approve((*start)["deviceCode"].get<std::string>(), "76561198000000001", std::move(features));
    ASSERT_EQ(status_of(run("account_sign_in_poll")), "approved");
  }

  // Counts all account events since the test began, so tests with earlier activity compare against
  // a count taken beforehand. The payload is checked as well: listeners get no data and have to
  // ask for the status.
  std::size_t account_events() {
    std::size_t n = 0;
    for (const auto& e : shell.events())
      if (e.name == "account-changed") {
        EXPECT_TRUE(e.payload.is_null());
        ++n;
      }
    return n;
  }

  std::shared_ptr<account::PendingSignIn> pending;
  std::shared_ptr<account::FeaturesChanged> listener;
  std::atomic<int> reloads{0};
};

TEST_F(Account, SignInSeeTheAccountAndSignOut) {
  // The padding shows that the name is trimmed before it is sent: the service must record "Living
  // room".
  ASSERT_TRUE(settings::put(*fixture.db, "machine_name", "  Living room  ", 1));
  auto start = run("account_sign_in_start");
  ASSERT_TRUE(start) << start.error();
  // The 15 characters are the opening brace, the quoted key, the colon and the value's opening
  // quote, which pins both the first key and the compact form.
  EXPECT_EQ(start->dump().substr(0, 15), R"({"deviceCode":")");
  std::vector<std::string> keys;
  for (auto& [k, v] : start->items()) keys.push_back(k);
  // The expected list is not alphabetical, so this also checks that the reply keeps its key order.
  EXPECT_EQ(keys, (std::vector<std::string>{"deviceCode", "userCode", "verifyUrl", "verifyUrlComplete", "interval",
                                            "expiresIn"}));
  const std::string code = (*start)["deviceCode"];
  EXPECT_EQ(pending->get(), code);
  EXPECT_EQ(api.flows().at(0).name, "Living room");
  EXPECT_EQ(api.flows().at(0).platform, "linux");

  // A poll before the approval leaves the code in the slot for the next poll.
  EXPECT_EQ(status_of(run("account_sign_in_poll")), "pending");
  EXPECT_EQ(pending->get(), code);

  const std::string token = api.approve(code, "76561198000000001", {"lighting"});
  EXPECT_EQ(status_of(run("account_sign_in_poll")), "approved");
  EXPECT_FALSE(pending->get());
  EXPECT_EQ(secret("device-token"), token);
  // The exact text matters, since account_status later reads this same setting back.
  EXPECT_EQ(cached_setting(), R"({"steamId":"76561198000000001","features":["lighting"]})");
  EXPECT_EQ(account_events(), 1u);
  EXPECT_EQ(reloads.load(), 1);
  // The account read that follows the approval must already carry the token just received.
  EXPECT_EQ(api.requests("GET", "/quillmarsh/account").at(0).header("authorization"), "Bearer " + token);

  auto status = run("account_status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->dump(),
            R"({"signedIn":true,"steamId":"76561198000000001","deviceName":"Living room","features":["lighting"],)"
            R"("enabledFeatures":[],"channel":"live"})");
  // The live channel enables nothing, so the lighting gate stays closed.
  EXPECT_TRUE(account::enabled_features().empty());

  // Taken just before signing out, to show that signing out is purely local.
  const auto requests_before = api.requests().size();
  auto out = run("account_sign_out");
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->is_null());
  EXPECT_EQ(api.requests().size(), requests_before);  // nothing sent
  EXPECT_FALSE(secret("device-token"));
  EXPECT_EQ(cached_setting(), "");
  EXPECT_EQ(account_events(), 2u);
  // The second reload comes from the list going from "lighting" to empty.
  EXPECT_EQ(reloads.load(), 2);
  EXPECT_EQ(run("account_status")->dump(),
            R"({"signedIn":false,"steamId":null,"deviceName":"Living room","features":[],"enabledFeatures":[],"channel":"live"})");
}

TEST_F(Account, PollWithoutAPendingCodeAnswersExpiredWithoutARequest) {
  EXPECT_EQ(status_of(run("account_sign_in_poll")), "expired");
  // The answer is given locally: with no code in the slot there is nothing to ask the service.
  EXPECT_EQ(api.requests().size(), 0u);
}

TEST_F(Account, ANewStartReplacesThePendingCode) {
  const std::string first = (*run("account_sign_in_start"))["deviceCode"];
  const std::string second = (*run("account_sign_in_start"))["deviceCode"];
  ASSERT_NE(first, second);
  EXPECT_EQ(pending->get(), second);
  run("account_sign_in_poll");
  // The body sent holds the second code, so the first one is out of use as soon as a new start
  // succeeds.
  EXPECT_EQ(api.requests("POST", "/quillmarsh/device/token").back().body, R"({"deviceCode":")" + second + "\"}");
}

TEST_F(Account, TokenRepliesThatAreNotAnApprovalWithATokenAnswerExpired) {
  const std::string code = (*run("account_sign_in_start"))["deviceCode"];
  // An approval that brings no token cannot complete the sign-in, so it is reported like an
  // expired code.
  api.approve(code, "1", {}, /*with_token=*/false);  // approved without a token
  EXPECT_EQ(status_of(run("account_sign_in_poll")), "expired");
  EXPECT_EQ(pending->get(), code);  // kept
  api.set_flow_status(code, "denied");
  EXPECT_EQ(status_of(run("account_sign_in_poll")), "expired");
  api.set_flow_status(code, "expired");
  EXPECT_EQ(status_of(run("account_sign_in_poll")), "expired");
  EXPECT_EQ(pending->get(), code);
  // One request per poll proves the code stayed in the slot throughout; a poll with an empty slot
  // would have sent none.
  EXPECT_EQ(api.requests("POST", "/quillmarsh/device/token").size(), 3u);
  EXPECT_FALSE(secret("device-token"));
  EXPECT_EQ(account_events(), 0u);
}

TEST_F(Account, FailingRequestsRejectWithTheirCodeAndKeepThePendingCode) {
  const std::string code = (*run("account_sign_in_start"))["deviceCode"];
  // Just 401 and 404 have codes of their own; the other statuses, the unusual 418 included, share
  // the general one.
  const std::pair<int, const char*> cases[] = {
      {400, "hestmoor_error"}, {401, "unauthorized"}, {403, "hestmoor_error"}, {404, "not_found"}, {418, "hestmoor_error"},
  };
  for (const auto& [status, wire] : cases) {
    api.script_status("POST", "/quillmarsh/device/token", status, "invalid", 1);
    auto r = run("account_sign_in_poll");
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error(), wire) << status;
    // Checked after each rejection, because the user must be able to go on polling with the same
    // code.
    EXPECT_EQ(pending->get(), code);
  }
  api.script_status("POST", "/quillmarsh/device/code", 500, {}, 1);
  auto start = run("account_sign_in_start");
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error(), "hestmoor_error");
  EXPECT_EQ(pending->get(), code);  // a failed start leaves the slot as it was
}

TEST_F(Account, TheSameDeviceCodeYieldsItsTokenOnce) {
  const std::string code = (*run("account_sign_in_start"))["deviceCode"];
  const std::string token = api.approve(code, "1", {});
  // These two calls go straight to the API layer, past the slot, so the second one really reaches
  // the service and shows that a code cannot be redeemed twice.
  auto first = hestmoor_api::poll_device_token(code);
  auto again = hestmoor_api::poll_device_token(code);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->status, "approved");
  EXPECT_EQ(first->token, token);
  EXPECT_EQ(again->status, "expired");
  EXPECT_FALSE(again->token);
  // Through the commands: the approval empties the slot, so a later poll
  // answers at once without sending the code again.
  const std::string code2 = (*run("account_sign_in_start"))["deviceCode"];
  api.approve(code2, "1", {});
  EXPECT_EQ(status_of(run("account_sign_in_poll")), "approved");
  // The count separates the two ways to get "expired": it must not grow, so the answer came from
  // the empty slot and not from the service.
  const auto sent = api.requests("POST", "/quillmarsh/device/token").size();
  EXPECT_EQ(status_of(run("account_sign_in_poll")), "expired");
  EXPECT_EQ(api.requests("POST", "/quillmarsh/device/token").size(), sent);
}

TEST_F(Account, ApprovalWithAFailingAccountReadKeepsTheToken) {
  const std::string code = (*run("account_sign_in_start"))["deviceCode"];
  const std::string token = api.approve(code, "1", {"lighting"});
  // The token request still succeeds; it is the account read after it that fails.
  api.script_status("GET", "/quillmarsh/account", 500, {}, 1);
  auto r = run("account_sign_in_poll");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "hestmoor_error");
  // The token has to be stored before the account is read. Otherwise this failure would lose it,
  // as the service hands it out once.
  EXPECT_EQ(secret("device-token"), token);
  EXPECT_EQ(run("account_status")->at("signedIn"), false);  // token stored, account not cached
  // The next refresh completes the sign-in.
  account::refresh(app);
  // The refresh needs nothing but the stored token, so no new device code is involved.
  EXPECT_EQ(run("account_status")->at("signedIn"), true);
}

TEST_F(Account, AKeyStoreFailureOnApprovalGivesKeyStoreErrorAndTheCodeIsGone) {
  const std::string code = (*run("account_sign_in_start"))["deviceCode"];
  api.approve(code, "1", {});
  // Set after the start and the approval, so that the failure strikes when the poll tries to store
  // the token.
  secrets->set_failure(platform::SecretStoreError{platform::SecretStoreError::Kind::Failure, "locked", {}});
  auto r = run("account_sign_in_poll");
  // Lifted before the assertions, so the poll below is answered without a failing key store. Its
  // "expired" means the user has to start again.
  secrets->set_failure(std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "key_store_error");
  EXPECT_EQ(status_of(run("account_sign_in_poll")), "expired");
}

// Covers three cases in turn: no setting, a setting of nothing but white space, which counts as
// none, and a padded name that is trimmed to "Den".
TEST_F(Account, DeviceNameIsTheTrimmedSettingOrTheHostName) {
  EXPECT_EQ(account::device_name(*fixture.db), settings::default_machine_name());
  ASSERT_TRUE(settings::put(*fixture.db, "machine_name", " \t ", 1));
  EXPECT_EQ(account::device_name(*fixture.db), settings::default_machine_name());
  ASSERT_TRUE(settings::put(*fixture.db, "machine_name", " Den ", 1));
  EXPECT_EQ(account::device_name(*fixture.db), "Den");
}

TEST_F(Account, StoringTheSameFeaturesTwiceEmitsTwiceButReloadsOnce) {
  account::store_account(app, {"1", {"lighting"}});
  // Same account and same list: listeners are told again, but the features are not reloaded.
  account::store_account(app, {"1", {"lighting"}});
  EXPECT_EQ(account_events(), 2u);
  EXPECT_EQ(reloads.load(), 1);
  // Adding "x" changes the list, which brings the second reload.
  account::store_account(app, {"1", {"lighting", "x"}});
  EXPECT_EQ(reloads.load(), 2);
}

TEST_F(Account, StatusReadsTheCacheOnlyWithAToken) {
  // A cached account without a token is not signed in.
  ASSERT_TRUE(settings::put(*fixture.db, "account_features", R"({"steamId":"7","features":["lighting"]})", 1));
  EXPECT_EQ(run("account_status")->at("signedIn"), false);
  EXPECT_EQ(run("account_status")->at("steamId"), nullptr);
  EXPECT_EQ(run("account_status")->at("features"), Json::array());

  // The token is put in directly, without a sign-in, so the cached text alone decides the outcome
  // of the rows below.
  ASSERT_TRUE(key_store::set("device-token", "tok"));
  // Each row overwrites the setting of the one before. As the first row counts as signed in, the
  // later ones also show that no earlier result is remembered.
  const std::pair<const char*, bool> cached[] = {
      {R"({"steamId":"7","features":["lighting"],"since":3})", true},  // a further member is skipped
      {R"({"steamId":"7"})", false},                                   // without "features"
      {R"({"steamId":"7","features":[]}x)", false},                    // trailing characters
      {"", false},                                                     // what a sign-out leaves
  };
  for (const auto& [text, signed_in] : cached) {
    // Written past the account code, so texts that store_account would not produce can be tried.
    ASSERT_TRUE(settings::put(*fixture.db, "account_features", text, 1));
    auto s = run("account_status");
    EXPECT_EQ(s->at("signedIn"), signed_in) << text;
    if (signed_in) {
      EXPECT_EQ(s->at("steamId"), "7");
      EXPECT_EQ(s->at("features"), Json::parse(R"(["lighting"])"));
      EXPECT_EQ(s->at("enabledFeatures"), Json::array());
    }
  }
}

TEST_F(Account, RefreshStoresTheAccountAndA401SignsOut) {
  sign_in({"lighting"});
  const std::string token = *secret("device-token");
  // Changes the service's side only; the cache follows at the refresh. The reload count then goes
  // 1 for the sign-in, 2 for the added "beta" and 3 for the sign-out.
  api.set_account(token, "76561198000000001", {"lighting", "beta"});
  account::refresh(app);
  EXPECT_EQ(cached_setting(), R"({"steamId":"76561198000000001","features":["lighting","beta"]})");
  EXPECT_EQ(reloads.load(), 2);

  api.revoke(token);
  const auto events = account_events();
  // The command itself succeeds: a revoked token shows up as a sign-out, not as an error to the
  // caller.
  ASSERT_TRUE(run("account_refresh").has_value());
  EXPECT_FALSE(secret("device-token"));
  EXPECT_EQ(cached_setting(), "");
  EXPECT_EQ(account_events(), events + 1);
  EXPECT_EQ(reloads.load(), 3);  // the list was not empty
}

// Three failures in a row, 500, 403 and a refused connection, must leave token, cache and event
// count alone. Of the replies tried in these tests, 401 is the one that ends the sign-in.
TEST_F(Account, RefreshFailuresOtherThan401ChangeNothing) {
  sign_in({"lighting"});
  const auto before = cached_setting();
  const auto events = account_events();
  api.script_status("GET", "/quillmarsh/account", 500, {}, 1);
  account::refresh(app);
  api.script_status("GET", "/quillmarsh/account", 403, {}, 1);
  account::refresh(app);
  // Done last, because from here on requests no longer reach the fixture's service.
  auto e = endpoints::current();
  e.hestmoor_api = "http://127.0.0.1:1";  // nothing listens there
  endpoints::set(e);
  account::refresh(app);
  EXPECT_TRUE(secret("device-token"));
  EXPECT_EQ(cached_setting(), before);
  EXPECT_EQ(account_events(), events);
}

TEST_F(Account, RefreshWithoutATokenSendsNothing) {
  account::refresh(app);
  // No token means no request at all, not even one the service would refuse.
  EXPECT_EQ(api.requests().size(), 0u);
}

// The service holds the account reply until the test lets it go.
struct Gate {
  // The mutex guards both flags. The request handler sets entered and the test waits for it; the
  // test sets open and the handler waits for that.
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
  void wait_entered() {
    std::unique_lock l(m);
    // The time limit turns a refresh that never asks the service into a failure instead of a hang.
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return entered; }));
  }
  void release() {
    std::lock_guard l(m);
    // Changed under the lock, so the handler cannot check the flag, miss the notification and then
    // sleep on.
    open = true;
    cv.notify_all();
  }
};

TEST_F(Account, ARefreshThatStartedBeforeASignOutNeverWritesBack) {
  sign_in({"lighting"});
  const std::string token = *secret("device-token");
  // The late reply is harmful in two ways: a 200 would write the old account back, a 401 would
  // sign the new one out. Both must be dropped.
  for (const int status : {200, 401}) {
    // The first round uses the token from sign_in; the second starts without one, since the round
    // ends by removing it.
    if (!secret("device-token")) {
      ASSERT_TRUE(key_store::set("device-token", token));
    }
    // A new gate per round, because its flags are not reset.
    Gate gate;
    api.server().route("GET", "/quillmarsh/account", [&gate, status](const test::RecordedRequest&) {
      std::unique_lock l(gate.m);
      gate.entered = true;
      gate.cv.notify_all();
      // After ten seconds the handler answers anyway, so a failing test still ends.
      gate.cv.wait_for(l, std::chrono::seconds(10), [&] { return gate.open; });
      return Reply::json(R"({"steamId":"76561198000000001","features":["lighting","late"]})", status);
    });
    // On its own thread, since the refresh blocks in its request until the gate opens.
    auto refreshing = std::async(std::launch::async, [&] { account::refresh(app); });
    // Signing out must wait for this. Otherwise the refresh might start after it and would not be
    // the outdated one under test.
    gate.wait_entered();
    account::sign_out(app);
    // A new sign-in after the sign-out is not undone by the old refresh's 401 either.
    ASSERT_TRUE(key_store::set("device-token", "fresh-token"));
    account::store_account(app, {"2", {"new"}});
    // Counted after the new account is stored, so any further event could come only from the old
    // refresh.
    const auto events = account_events();
    gate.release();
    // Waits until the refresh has dealt with its reply; checking earlier would pass without
    // proving anything.
    refreshing.get();
    EXPECT_EQ(secret("device-token"), "fresh-token") << status;
    EXPECT_EQ(cached_setting(), R"({"steamId":"2","features":["new"]})") << status;
    EXPECT_EQ(account_events(), events) << status;
    ASSERT_TRUE(key_store::remove("device-token"));
  }
}

TEST_F(Account, RefreshTaskRunsAtOnceThenAfterEachIntervalAndStops) {
  sign_in({"lighting"});
  // The sign-in has already read the account, so the baseline is not zero.
  const auto reads = api.requests("GET", "/quillmarsh/account").size();
  {
    account::RefreshTask task(app, std::chrono::milliseconds(50));
    task.start();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (task.runs() < 3 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    task.stop();
    // Read after stop, when the count must be final.
    const auto runs = task.runs();
    EXPECT_GE(runs, 3u);
    // Three intervals long, enough for a task that had not stopped to show another run.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(task.runs(), runs);  // nothing runs after stop
    // Ties runs to requests: with one read before and three runs, the service must have seen four.
    EXPECT_EQ(api.requests("GET", "/quillmarsh/account").size(), reads + runs);
  }
  // With the real interval: one refresh at once, none after it for six hours; stop returns at once.
  account::RefreshTask task(app);
  task.start();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (task.runs() < 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The first run comes at once, without waiting for an interval.
  EXPECT_EQ(task.runs(), 1u);
  const auto t0 = std::chrono::steady_clock::now();
  task.stop();
  // The task is in the middle of its long wait here, so stop has to cut that short rather than sit
  // it out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

// The build channel decides what is enabled; the test switch opens a
// feature whatever the account is granted.
TEST_F(Account, TheLiveChannelEnablesNothingAndTheTestSwitchOpensFeatures) {
  // The expectations below hold for the live channel alone, so the test stops at once on another.
  ASSERT_EQ(account::channel(), "live");
  account::set_enabled_features({"lighting", "cloud-saves"});
  EXPECT_TRUE(account::enabled_features().empty());

  // The result is exactly the switch's list: "cloud-saves", granted above, stays closed, so the
  // two lists are not merged.
  account::set_test_features(std::vector<std::string>{"lighting"});
  EXPECT_EQ(account::enabled_features(), std::vector<std::string>{"lighting"});
  auto status = run("account_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["enabledFeatures"], Json::array({"lighting"}));
  EXPECT_EQ((*status)["channel"], "live");

  // Removing the switch brings the channel's rule back; the grants made above still open nothing.
  account::set_test_features(std::nullopt);
  EXPECT_TRUE(account::enabled_features().empty());
  EXPECT_EQ((*run("account_status"))["enabledFeatures"], Json::array());
}

}  // namespace
}  // namespace qm
