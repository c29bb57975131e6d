// The Govee cloud API against the loopback HTTP server: requests and their
// replies, the device, group and state readers, the key check and the key
// command, and the cloud worker on a clock the test moves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "account/account.hpp"
#include "core/endpoints.hpp"
#include "key_store/key_store.hpp"
#include "lighting/govee_cloud.hpp"
#include "lighting/govee_json.hpp"
#include "lighting/handle.hpp"
#include "platform/secret_service.hpp"
#include "support/app_fixture.hpp"
#include "support/govee_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace qm;
using namespace qm::lighting::govee_cloud;
namespace theme = qm::lighting::theme;
using qm::test::FakeGoveeCloud;
using qm::test::Reply;
using ::testing::ElementsAre;

// The cloud endpoint on a fake cloud and the key store in memory.
class GoveeCloudTest : public ::testing::Test {
 protected:
  std::optional<std::string> stored_key() const { return scope.stored_key(); }

  FakeGoveeCloud cloud{"KEY"};
  // Built on `cloud`, so it is declared after it and destroyed before it.
  test::GoveeCloudScope scope{cloud};
  // Refers into `scope`, which therefore has to be declared first.
  std::shared_ptr<platform::MemorySecretBackend>& secrets = scope.secrets;
};

// Checks the version digit (4) and the variant digit (8, 9, a or b) as well as the shape, and
// accepts lower-case hex only.
bool is_uuid_v4(const std::string& s) {
  static const std::regex re("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(s, re);
}

const GoveeCloudDevice LAMP{"AA:BB:CC", "H6008", "Desk lamp"};

// ---------------------------------------------------------------------------
// Requests

TEST_F(GoveeCloudTest, RequestSendsTheKeyToTheApiPathAndReadsTheStatus) {
  // No `error` means the request must succeed. Just two answers count as rejecting the key, 401
  // and 403; the other failures, a broken body with status 200 included, come out as Unreachable.
  struct Case {
    const char* name;
    Reply reply;
    std::optional<GoveeCloudError> error;
  };
  // Valid JSON that is too long by its wrapping alone: the 8 bytes around the text push it past
  // MAX_REPLY_BYTES, so its size is the one reason to refuse it.
  std::string big = R"({"x":")" + std::string(MAX_REPLY_BYTES, 'a') + R"("})";
  const Case cases[] = {
      {"200 with JSON", Reply::json(R"({"code":200})"), std::nullopt},
      {"299 with JSON", Reply::json("[]", 299), std::nullopt},
      {"401", Reply::json(R"({"code":401})", 401), GoveeCloudError::KeyRejected},
      {"403", Reply::text(403, "forbidden"), GoveeCloudError::KeyRejected},
      {"404", Reply::json("{}", 404), GoveeCloudError::Unreachable},
      {"429", Reply::json("{}", 429), GoveeCloudError::Unreachable},
      {"500", Reply::json("{}", 500), GoveeCloudError::Unreachable},
      {"304", Reply::text(304, ""), GoveeCloudError::Unreachable},
      {"200 not JSON", Reply::text(200, "<html>"), GoveeCloudError::Unreachable},
      {"204 empty", Reply::text(204, ""), GoveeCloudError::Unreachable},
      {"200 nested too deep", Reply::json(std::string(100, '[') + std::string(100, ']')), GoveeCloudError::Unreachable},
      {"200 over the cap", Reply::json(big), GoveeCloudError::Unreachable},
  };
  for (const auto& c : cases) {
    cloud.server().route("POST", "/router/api/v1/probe", c.reply);
    // The members are given as b, a, and the body check below expects a, b: the JSON object sorts
    // its keys, which makes exact body texts possible in these tests.
    auto got = request("KEY", "/probe", Json{{"b", 1}, {"a", 2}});
    if (c.error) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(got) << c.name;
    }
  }
  const auto sent = cloud.requests("/probe");
  // One request for each case shows that a failed one is not repeated.
  ASSERT_EQ(sent.size(), std::size(cases));
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("govee-api-key"), "KEY");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("user-agent"), "quillmarsh/0.6.0");
  EXPECT_EQ(sent[0].body, R"({"a":2,"b":1})");

  // Without a body the same function sends a GET.
  cloud.server().route("GET", "/router/api/v1/probe", Reply::json("{}"));
  ASSERT_TRUE(request("KEY", "/probe", std::nullopt));
  const auto get = cloud.requests("/probe").back();
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.body, "");
}

TEST_F(GoveeCloudTest, NothingListeningIsUnreachable) {
  endpoints::Endpoints e;
  {
    // The server lives just long enough to give its address; once the block ends the port has no
    // listener, and connecting to it fails.
    test::HttpServer gone;
    e.govee_cloud = gone.base_url();
  }
  endpoints::set(e);
  auto got = list_devices("KEY");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), GoveeCloudError::Unreachable);
}

TEST_F(GoveeCloudTest, TheKeyNeverFollowsARedirectToAnotherOrigin) {
  test::HttpServer elsewhere;
  elsewhere.route("GET", "/router/api/v1/user/devices", Reply::json(R"({"data":[]})"));
  cloud.server().route("GET", "/router/api/v1/user/devices", Reply::redirect(elsewhere.url("/router/api/v1/user/devices")));
  auto got = list_devices("KEY");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), GoveeCloudError::Unreachable);
  // Counts connections and not just requests, so even opening a socket to the other origin would
  // fail the test.
  EXPECT_EQ(elsewhere.connections(), 0u);
  // The key check goes through the same listing, so the redirect makes it fail as unreachable and
  // the key is not stored.
  EXPECT_EQ(check_and_store_key("KEY"), std::unexpected(std::string_view("govee_cloud_unreachable")));
  EXPECT_EQ(elsewhere.request_count(), 0u);
  EXPECT_FALSE(stored_key());
}

TEST_F(GoveeCloudTest, ControlAndStateBodies) {
  // 0x112233 is 1122867, the decimal value in the body expected below. The light is not yet known
  // to the fake cloud, which does not matter here because only the request is looked at.
  control("KEY", LAMP, "colorRgb", 0x112233, steady_clock());
  const auto c = cloud.requests("/device/control");
  ASSERT_EQ(c.size(), 1u);
  auto body = parse_json(c[0].body);
  ASSERT_TRUE(body);
  // The id differs on every call, so it is read out of the body, checked for its form and then put
  // into the expected text. The rest can then be compared byte for byte.
  const std::string id = (*body)["requestId"];
  EXPECT_TRUE(is_uuid_v4(id)) << id;
  EXPECT_EQ(c[0].body, R"({"payload":{"capability":{"instance":"colorRgb","type":"devices.capabilities.color_setting","value":1122867},"device":"AA:BB:CC","sku":"H6008"},"requestId":")" + id + R"("})");

  struct Case {
    const char* instance;
    const char* type;
  };
  for (const Case& t : {Case{"powerSwitch", "devices.capabilities.on_off"}, Case{"brightness", "devices.capabilities.range"},
                        Case{"colorRgb", "devices.capabilities.color_setting"},
                        Case{"colorTemperatureK", "devices.capabilities.color_setting"}}) {
    // The capability type follows from the instance name; the colour and the colour temperature
    // share one type.
    const Json b = control_body(LAMP, t.instance, 7);
    EXPECT_EQ(b["payload"]["capability"]["type"], t.type) << t.instance;
    EXPECT_EQ(b["payload"]["capability"]["value"], 7u);
  }
  EXPECT_NE(control_body(LAMP, "brightness", 1)["requestId"], control_body(LAMP, "brightness", 1)["requestId"]);

  cloud.add_light({.device = "AA:BB:CC", .sku = "H6008", .name = "Desk lamp"});
  auto state = device_state("KEY", LAMP);
  ASSERT_TRUE(state);
  const auto s = cloud.requests("/device/state");
  ASSERT_EQ(s.size(), 1u);
  const std::string sid = (*parse_json(s[0].body))["requestId"];
  EXPECT_TRUE(is_uuid_v4(sid));
  EXPECT_EQ(s[0].body, R"({"payload":{"device":"AA:BB:CC","sku":"H6008"},"requestId":")" + sid + R"("})");
  EXPECT_EQ(s[0].header("govee-api-key"), "KEY");
}

// ---------------------------------------------------------------------------
// Readers

TEST(GoveeCloudRead, DevicesAndGroups) {
  // The entries cover one rule each. A light needs a capabilities array with an object whose
  // instance is exactly "colorRgb": D4 has no such entry, and D6 has an object in place of the
  // array. D5's "ColorRgb" and bare string are passed over before its third entry matches.
  const Json reply = Json::parse(R"({"code":200,"data":[
    {"device":"D1","sku":"H6008","deviceName":"Living room","capabilities":[{"instance":"powerSwitch"},{"instance":"colorRgb"}]},
    {"device":"D2","sku":"H6199","deviceName":"Living room lamp","capabilities":[{"instance":"colorRgb"}]},
    {"device":"D3","sku":"H6199","deviceName":"Living roomTV","capabilities":[{"instance":"colorRgb"}]},
    {"device":"D4","sku":"H5081","deviceName":"Plug","capabilities":[{"instance":"powerSwitch"}]},
    {"device":"D5","sku":7,"deviceName":null,"capabilities":[{"instance":"ColorRgb"},"colorRgb",{"instance":"colorRgb"}]},
    {"capabilities":[{"instance":"colorRgb"}]},
    {"device":"D6","deviceName":"Office","capabilities":{"instance":"colorRgb"}},
    {"device":"G1","sku":"SameModeGroup","deviceName":"Living room","capabilities":[]},
    {"device":"G2","sku":"Group","deviceName":"Living room"},
    {"device":"G3","sku":"BaseGroup","deviceName":"Kitchen"},
    {"device":"G4","sku":"roup","deviceName":"Living room"},
    {"device":"G5","sku":"xgroup","deviceName":"Living room"},
    {"device":"G6","sku":"DreamViewGroup","deviceName":""}
  ]})");
  // A missing or mistyped field reads as empty text and does not drop the light: D5 loses its
  // numeric sku and null name, and the entry without a device id stays with three empty fields. A
  // group takes the lights whose name equals its own or goes on after it with a blank. Its sku
  // must end in "Group" with a capital G, so "xgroup" makes none.
  const DeviceList list = read_device_list(reply);
  EXPECT_THAT(list.lights, ElementsAre(GoveeCloudDevice{"D1", "H6008", "Living room"},
                                       GoveeCloudDevice{"D2", "H6199", "Living room lamp"},
                                       GoveeCloudDevice{"D3", "H6199", "Living roomTV"}, GoveeCloudDevice{"D5", "", ""},
                                       GoveeCloudDevice{"", "", ""}));
  // D3's name goes on without a blank; Kitchen has no member; "Group" alone
  // is a sku of 5 bytes, "roup" is too short; an empty name matches the
  // lights without a name.
  EXPECT_THAT(list.groups, ElementsAre(GoveeGroup{"Living room", {"D1", "D2"}}, GoveeGroup{"Living room", {"D1", "D2"}},
                                       GoveeGroup{"", {"D5", ""}}));

  // A reply of another shape gives an empty list, not an error, which is why a key check can
  // succeed on a reply without data.
  for (const char* odd : {R"({"data":{}})", R"({"code":200})", "[]", R"({"data":null})", "7"}) {
    const DeviceList none = read_device_list(Json::parse(odd));
    EXPECT_TRUE(none.lights.empty() && none.groups.empty()) << odd;
  }
}

TEST(GoveeCloudRead, State) {
  // Wraps a capabilities list in the payload around it, so each case shows just the part that
  // differs.
  auto caps = [](const char* list) { return Json::parse(std::string(R"({"payload":{"capabilities":)") + list + "}}"); };
  struct Case {
    const char* name;
    Json reply;
    std::optional<GoveeCloudState> state;
  };
  // Power is the one value a state cannot do without, and it must be a non-negative integer, where
  // 1 alone means on. The others fall back to brightness 100, colour 0 and temperature 0. In the
  // duplicate case the first brightness is the text "x", so the result is 100 and not the 5 of the
  // second entry.
  const Case cases[] = {
      {"all four", caps(R"([{"instance":"powerSwitch","state":{"value":1}},{"instance":"brightness","state":{"value":40}},
                            {"instance":"colorRgb","state":{"value":255}},{"instance":"colorTemperatureK","state":{"value":3000}}])"),
       GoveeCloudState{true, 40, 255, 3000}},
      {"power only, off", caps(R"([{"instance":"powerSwitch","state":{"value":0}}])"), GoveeCloudState{false, 100, 0, 0}},
      {"power 2 is not on", caps(R"([{"instance":"powerSwitch","state":{"value":2}}])"), GoveeCloudState{false, 100, 0, 0}},
      {"no power", caps(R"([{"instance":"brightness","state":{"value":40}}])"), std::nullopt},
      {"power not an integer", caps(R"([{"instance":"powerSwitch","state":{"value":1.0}}])"), std::nullopt},
      {"power negative", caps(R"([{"instance":"powerSwitch","state":{"value":-1}}])"), std::nullopt},
      {"power as text", caps(R"([{"instance":"powerSwitch","state":{"value":"1"}}])"), std::nullopt},
      {"first of an instance counts",
       caps(R"([{"instance":"powerSwitch","state":{"value":1}},{"instance":"brightness","state":{"value":"x"}},
                {"instance":"brightness","state":{"value":5}}])"),
       GoveeCloudState{true, 100, 0, 0}},
      {"capabilities not an array", Json::parse(R"({"payload":{"capabilities":{}}})"), std::nullopt},
      {"no payload", Json::parse(R"({"code":200})"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_state(c.reply), c.state) << c.name;
}

// ---------------------------------------------------------------------------
// The key

TEST_F(GoveeCloudTest, KeyCheckAndStorage) {
  // Tried and stored trimmed.
  EXPECT_TRUE(check_and_store_key(std::string(" \tKEY\n ")));
  EXPECT_EQ(stored_key(), "KEY");
  EXPECT_EQ(cloud.requests("/user/devices").back().header("govee-api-key"), "KEY");
  // Reads back through the code's own accessor as well as the fake store.
  EXPECT_EQ(api_key(), "KEY");

  // Rejected or unreachable: the stored key stays.
  EXPECT_EQ(check_and_store_key(std::string("WRONG")), std::unexpected(std::string_view("govee_key_invalid")));
  // The new key is tried before anything is written, so a refused one cannot replace a working
  // one.
  EXPECT_EQ(stored_key(), "KEY");
  cloud.server().route("GET", "/router/api/v1/user/devices", Reply::json("{}", 502));
  EXPECT_EQ(check_and_store_key(std::string("OTHER")), std::unexpected(std::string_view("govee_cloud_unreachable")));
  EXPECT_EQ(stored_key(), "KEY");

  // A 2xx without a "data" array lists nothing and the key is good.
  cloud.server().route("GET", "/router/api/v1/user/devices", Reply::json(R"({"code":200,"message":"ok"})"));
  // The route still overrides the device list and answers 200 for whatever key is sent, so "NEW"
  // is accepted although the fake cloud was made for "KEY".
  EXPECT_TRUE(check_and_store_key(std::string("NEW")));
  EXPECT_EQ(stored_key(), "NEW");

  // Blank or none deletes, also when nothing is stored.
  const auto asked = cloud.server().request_count();
  // Deleting needs no answer from the cloud; the request count taken before must not change over
  // both calls.
  EXPECT_TRUE(check_and_store_key(std::string("  ")));
  EXPECT_FALSE(stored_key());
  EXPECT_TRUE(check_and_store_key(std::nullopt));
  EXPECT_EQ(cloud.server().request_count(), asked);
  EXPECT_FALSE(api_key());
}

TEST_F(GoveeCloudTest, KeyStoreFailures) {
  // The cloud would accept "KEY", so the error can come only from the store. Deleting reports the
  // same code.
  secrets->set_failure(platform::SecretStoreError{platform::SecretStoreError::Kind::NoAccess, "locked", {}});
  EXPECT_EQ(check_and_store_key(std::string("KEY")), std::unexpected(std::string_view("key_store")));
  EXPECT_EQ(check_and_store_key(std::nullopt), std::unexpected(std::string_view("key_store")));
  // The readers have no error to give: a store that cannot be read looks the same as having no
  // key.
  EXPECT_FALSE(api_key());
  EXPECT_FALSE(probe());
  secrets->set_failure(std::nullopt);
  // Put straight into the store, because the key command would have deleted a blank key and not
  // stored it.
  secrets->add_item(key_store::SERVICE, key_store::GOVEE_API_KEY, "label", "");
  EXPECT_FALSE(api_key());  // empty
}

TEST_F(GoveeCloudTest, ProbeListsWithTheStoredKey) {
  // The result has two layers: an empty optional means no key is stored and nothing was asked,
  // while a filled one holds either the list or the cloud's error.
  EXPECT_FALSE(probe());
  EXPECT_EQ(cloud.server().request_count(), 0u);
  cloud.add_light({.device = "D1", .name = "Lamp"});
  ASSERT_TRUE(key_store::set(key_store::GOVEE_API_KEY, "KEY"));
  auto listed = probe();
  ASSERT_TRUE(listed && *listed);
  EXPECT_THAT((*listed)->lights, ElementsAre(GoveeCloudDevice{"D1", "H6008", "Lamp"}));
  // Stored without a check, as a key that was good once and has been withdrawn since would be.
  ASSERT_TRUE(key_store::set(key_store::GOVEE_API_KEY, "OLD"));
  listed = probe();
  // The outer optional is filled, because there was a key to try; the rejection sits inside it.
  ASSERT_TRUE(listed && !*listed);
  EXPECT_EQ(listed->error(), GoveeCloudError::KeyRejected);
}

// The command, through the dispatcher, with the gate open and closed.
class GoveeKeyCommand : public GoveeCloudTest {
 protected:
  void SetUp() override {
    GoveeCloudTest::SetUp();
    // The test keeps the receiving end itself and runs no lighting manager, so messages the
    // command posts stay in the channel until reloads() counts them.
    auto [tx, rx] = lighting::LightingChannel::make();
    receiver.emplace(std::move(rx));
    fixture.app.manage(std::make_shared<lighting::LightingHandle>(
        std::make_shared<Guarded<lighting::LightingState>>(), std::move(tx)));
  }
  void TearDown() override {
    // The granted features outlive the fixture, so they are taken back here and the next test
    // starts with the gate closed.
    account::set_test_features(std::nullopt);
    GoveeCloudTest::TearDown();
  }
  // Empties the channel and counts the Reload messages, so each call covers what was posted since
  // the one before.
  int reloads() {
    int n = 0;
    while (auto m = receiver->try_recv()) n += std::holds_alternative<lighting::LightingMsg::Reload>(m->value);
    return n;
  }

  test::AppFixture fixture;
  // Optional because the channel is made in SetUp, after the members are constructed.
  std::optional<lighting::LightingChannel::Receiver> receiver;
};

TEST_F(GoveeKeyCommand, AnswersAndPostsAReloadOnSuccessOnly) {
  // With the gate closed the command must refuse before it uses the key: no request reaches the
  // cloud.
  account::set_test_features(std::nullopt);
  auto closed = fixture.call("lighting_govee_key_set", Json{{"key", "KEY"}});
  EXPECT_FALSE(closed.ok);
  EXPECT_EQ(closed.value, "feature_off");
  EXPECT_EQ(cloud.server().request_count(), 0u);

  account::set_test_features(std::vector<std::string>{"lighting"});
  struct Case {
    Json args;
    bool ok;
    const char* error;
    std::optional<std::string> stored;
    int reloads;
  };
  // The order matters, since the store carries over from case to case: "NOPE" must leave the "KEY"
  // of the first case in place, and the null key then deletes it. The last case shows that a
  // missing "key" deletes just as null does, so a key is stored again before it.
  const Case cases[] = {
      {Json{{"key", " KEY "}}, true, "", "KEY", 1},
      {Json{{"key", "NOPE"}}, false, "govee_key_invalid", "KEY", 0},
      {Json{{"key", nullptr}}, true, "", std::nullopt, 1},
      {Json{{"key", "KEY"}}, true, "", "KEY", 1},
      {Json::object(), true, "", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    auto a = fixture.call("lighting_govee_key_set", c.args);
    EXPECT_EQ(a.ok, c.ok) << c.args;
    if (!c.ok) {
      EXPECT_EQ(a.value, c.error) << c.args;
    } else {
      EXPECT_TRUE(a.value.is_null());
    }
    EXPECT_EQ(stored_key(), c.stored) << c.args;
    EXPECT_EQ(reloads(), c.reloads) << c.args;
  }
  // From here the store fails while the cloud still accepts the key.
  secrets->set_failure(platform::SecretStoreError{platform::SecretStoreError::Kind::Failure, "broken", {}});
  auto failed = fixture.call("lighting_govee_key_set", Json{{"key", "KEY"}});
  EXPECT_EQ(failed.value, "key_store");  // the code the page maps, not the key store's own
  // A number is neither text nor null, so the arguments are refused.
  auto bad = fixture.call("lighting_govee_key_set", Json{{"key", 5}});
  EXPECT_FALSE(bad.ok);
  // Covers both failed calls above: neither may post a reload.
  EXPECT_EQ(reloads(), 0);
  // Nothing of this is logged; the key is in no record.
  EXPECT_TRUE(fixture.records().empty());
}

// ---------------------------------------------------------------------------
// The worker, on a clock the test moves. Pauses move it on by themselves;
// the worker's waits for a colour list end when the test moves the clock
// past their deadline.

class ManualClock final : public CloudClock {
 public:
  time_point now() override {
    std::lock_guard l(m_);
    return now_;
  }
  // Does not sleep: it moves the time on, records the length for the tests and wakes the waiters,
  // whose deadlines may now have passed. wake() takes m_ itself, so m_ has to be released first.
  void pause(std::chrono::steady_clock::duration d) override {
    {
      std::lock_guard l(m_);
      now_ += d;
      pauses_.push_back(d);
    }
    wake();
  }
  // The caller holds `lock`, as with a plain condition variable. The waiter is registered first,
  // so that wake() can find it, and the loop then rechecks both the message and the deadline after
  // each wake-up. Real time does not end this wait: either a message arrives or the test's clock
  // moves.
  bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::optional<time_point> deadline,
            const std::function<bool()>& ready) override {
    Waiter w{lock.mutex(), &cv, deadline};
    {
      std::lock_guard l(m_);
      waiters_.push_back(&w);
    }
    // Tells wait_waiting that the set of waiters has changed.
    changed_.notify_all();
    while (!ready() && !(deadline && now() >= *deadline)) cv.wait(lock);
    {
      // The list holds a pointer to the local `w`, so the entry has to go before this function
      // returns.
      std::lock_guard l(m_);
      std::erase(waiters_, &w);
    }
    // Asks again rather than returning false at the deadline, so a message that came in together
    // with the deadline still counts.
    return ready();
  }

  // The test's way to let time pass. Unlike pause it records nothing, so pauses() holds the
  // worker's own pauses alone.
  void advance(std::chrono::steady_clock::duration d) {
    {
      std::lock_guard l(m_);
      now_ += d;
    }
    wake();
  }
  // Waits (real time) until a thread waits for a message with this deadline.
  bool wait_waiting(std::optional<time_point> deadline) {
    std::unique_lock l(m_);
    // The deadline tells what the worker is doing: none means it is idle with no list pending, and
    // a time means it holds a list until then. The 10 seconds of real time turn a hang into a
    // failed assertion.
    return changed_.wait_for(l, 10s, [&] {
      return std::any_of(waiters_.begin(), waiters_.end(), [&](const Waiter* w) { return w->deadline == deadline; });
    });
  }
  std::vector<std::chrono::steady_clock::duration> pauses() {
    std::lock_guard l(m_);
    return pauses_;
  }

 private:
  // Enough to wake a waiting thread: its mutex, its condition variable and the deadline that
  // wait_waiting looks for.
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
    std::optional<time_point> deadline;
  };
  // Copies the waiters under m_ and releases it before locking their mutexes. wait() takes the two
  // in the opposite order, holding its own mutex while it locks m_, so keeping m_ here could
  // deadlock. For the same reason a caller of pause or advance must not hold a waiter's mutex.
  void wake() {
    std::vector<Waiter> copy;
    {
      std::lock_guard l(m_);
      for (auto* w : waiters_) copy.push_back(*w);
    }
    for (auto& w : copy) {
      // Taking the mutex closes the gap between a waiter's deadline check and its going to sleep;
      // a notification falling in that gap would be lost, and the waiter would sleep on past its
      // deadline.
      std::lock_guard l(*w.mutex);
      w.cv->notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable changed_;
  time_point now_{std::chrono::hours(1000)};
  std::vector<Waiter*> waiters_;
  std::vector<std::chrono::steady_clock::duration> pauses_;
};

class GoveeWorker : public GoveeCloudTest {
 protected:
  using Control = FakeGoveeCloud::Control;

  CloudLight add(std::string device, bool on, std::uint64_t rgb, std::uint64_t kelvin = 0) {
    // The fake cloud and the returned light get the same state, so what the worker restores is
    // what the cloud had at the start.
    cloud.add_light({.device = device, .name = device, .on = on, .brightness = 60, .rgb = rgb, .kelvin = kelvin});
    return CloudLight{{device, "H6008", device}, GoveeCloudState{on, 60, rgb, kelvin}};
  }
  // Sends a list and waits until the worker waits out its debounce.
  void send(CloudWorker& worker, std::vector<DeviceColor> colors) {
    worker.send_colors(std::move(colors));
    // The clock stands still in between, so the new list's deadline is exactly now plus DEBOUNCE.
    // Move the clock before sending a second list: at the same time its deadline would equal the
    // first one's, and this wait could end before the worker had taken the new list.
    ASSERT_TRUE(clock.wait_waiting(clock.now() + DEBOUNCE));
  }
  // Each command as "device instance value", in the order the cloud received them, with colours in
  // decimal.
  std::vector<std::string> instances() {
    std::vector<std::string> out;
    for (const auto& c : cloud.controls()) out.push_back(c.device + " " + c.instance + " " + std::to_string(c.value));
    return out;
  }

  ManualClock clock;
};

TEST_F(GoveeWorker, SwitchesOnWhatWasOffThenDebouncesAndSendsOnlyChanges) {
  auto a = add("A", false, 0x010101);
  auto b = add("B", true, 0x020202);
  auto worker = std::make_unique<CloudWorker>("KEY", std::vector<CloudLight>{a, b}, clock);
  // Idle means the switching on is finished. B was already on and gets no command.
  ASSERT_TRUE(clock.wait_waiting(std::nullopt));
  EXPECT_THAT(instances(), ElementsAre("A powerSwitch 1"));

  // A list every 100 ms: nothing until 400 ms after the last.
  const theme::Rgb red{255, 0, 0};
  const theme::Rgb green{0, 255, 0};
  // Each list starts the debounce anew. The first is due 400 ms from here, but four more follow at
  // 100 ms steps, which moves the deadline to 800 ms; 399 ms after the last list nothing may have
  // gone out, and 1 ms later it does.
  send(*worker, {{"A", red}, {"B", red}});
  for (int i = 0; i < 4; ++i) {
    clock.advance(100ms);
    // The last list wins: A turns green in the fourth one, so its red is not sent at all. A device
    // the worker does not drive is ignored.
    send(*worker, {{"A", i == 3 ? green : red}, {"B", red}, {"unknown", red}});
  }
  clock.advance(399ms);
  EXPECT_EQ(cloud.controls().size(), 1u);
  clock.advance(1ms);
  ASSERT_TRUE(cloud.wait_controls(3));
  // The cloud sees a command before the worker has made its pause, and pauses move the clock.
  // Waiting for idle first keeps the deadline that send() works out next from being wrong.
  ASSERT_TRUE(clock.wait_waiting(std::nullopt));
  EXPECT_THAT(instances(), ElementsAre("A powerSwitch 1", "A colorRgb 65280", "B colorRgb 16711680"));

  // Only the light whose colour changed; a light missing from the list is skipped.
  send(*worker, {{"A", green}, {"B", green}});
  clock.advance(DEBOUNCE);
  ASSERT_TRUE(cloud.wait_controls(4));
  ASSERT_TRUE(clock.wait_waiting(std::nullopt));
  // B already has this green and A is not in the list, so the round ends without a command and the
  // count below stays at four.
  send(*worker, {{"B", green}});
  clock.advance(DEBOUNCE);
  ASSERT_TRUE(clock.wait_waiting(std::nullopt));
  EXPECT_EQ(instances().back(), "B colorRgb 65280");
  EXPECT_EQ(cloud.controls().size(), 4u);

  // Every command is followed by its 550 ms pause, and nothing else paces.
  EXPECT_EQ(clock.pauses(), std::vector<std::chrono::steady_clock::duration>(4, CONTROL_PAUSE));

  // Returns after the restore is complete, so the commands can be read right away.
  worker->stop();
  // The restore: colour, brightness, power, then a state read, per light.
  const auto all = instances();
  // Skips the four commands from before the stop. The saved colours 0x010101 and 0x020202 are
  // 65793 and 131586, and A ends with power 0 because it was off at the start. The check leaves
  // the order open, as the two lights' commands may mix.
  EXPECT_THAT(std::vector<std::string>(all.begin() + 4, all.end()),
              ::testing::UnorderedElementsAre("A colorRgb 65793", "A brightness 60", "A powerSwitch 0",
                                              "B colorRgb 131586", "B brightness 60", "B powerSwitch 1"));
  // One read for each light: the first attempt took, so there was no second.
  EXPECT_EQ(cloud.requests("/device/state").size(), 2u);
  EXPECT_FALSE(cloud.light("A").on);
  EXPECT_EQ(cloud.light("B").rgb, 0x020202u);
}

TEST_F(GoveeWorker, StopInTheDebounceRestoresWithoutApplying) {
  auto a = add("A", true, 0x0a0b0c);
  CloudWorker worker("KEY", {a}, clock);
  ASSERT_TRUE(clock.wait_waiting(std::nullopt));
  // Leaves a list waiting in its debounce; its colour must not appear among the commands below,
  // which are the restore of 0x0a0b0c (658188) alone.
  send(worker, {{"A", theme::Rgb{1, 2, 3}}});
  const auto started = std::chrono::steady_clock::now();
  worker.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // the pauses are on the test's clock
  EXPECT_THAT(instances(), ElementsAre("A colorRgb 658188", "A brightness 60", "A powerSwitch 1"));
}

TEST_F(GoveeWorker, RestoresByColourTemperatureWhenOneWasSaved) {
  // Has both a colour and a temperature saved. A temperature other than 0 decides: the restore
  // sends 2700 K and leaves the colour 0x00ff00 out.
  auto warm = add("W", true, 0x00ff00, 2700);
  CloudWorker worker("KEY", {warm}, clock);
  ASSERT_TRUE(clock.wait_waiting(std::nullopt));
  send(worker, {{"W", theme::Rgb{9, 9, 9}}});
  clock.advance(DEBOUNCE);
  ASSERT_TRUE(cloud.wait_controls(1));
  worker.stop();
  EXPECT_THAT(instances(), ElementsAre("W colorRgb 592137", "W colorTemperatureK 2700", "W brightness 60",
                                       "W powerSwitch 1"));
  EXPECT_EQ(cloud.light("W").kelvin, 2700u);
}

TEST_F(GoveeWorker, ASecondAttemptWhenTheFirstDidNotTakeAndNoThird) {
  auto a = add("A", true, 0x000001);
  auto b = add("B", true, 0x000002);
  {
    CloudWorker worker("KEY", {a, b}, clock);
    ASSERT_TRUE(clock.wait_waiting(std::nullopt));
    send(worker, {{"A", theme::Rgb{5, 5, 5}}, {"B", theme::Rgb{5, 5, 5}}});
    clock.advance(DEBOUNCE);
    ASSERT_TRUE(cloud.wait_controls(2));
    // Both colours must be through before the failures are set up, or one of them would use up an
    // ignored command meant for the restore.
    ASSERT_TRUE(clock.wait_waiting(std::nullopt));
    cloud.ignore_controls("A", 3);  // the first attempt's three commands come to nothing
    worker.stop();
  }
  // Counts the commands the cloud received for one light, including those it was told to ignore.
  auto count = [&](const std::string& device) {
    std::size_t n = 0;
    for (const auto& c : cloud.controls()) n += c.device == device;
    return n;
  };
  // One colour from the list, then two attempts of three commands (colour, brightness, power). B
  // needs a single attempt, so A's failure does not make the other light repeat.
  EXPECT_EQ(count("A"), 1u + 6u);
  EXPECT_EQ(count("B"), 1u + 3u);
  EXPECT_EQ(cloud.light("A").rgb, 1u);

  // A light that never follows: two attempts, then it stays as it is.
  auto stuck = add("S", true, 0x000003);
  // The cloud holds 0x000003 and ignores what is sent, so each state read differs from the saved
  // colour and both attempts fail.
  stuck.saved.color_rgb = 0x000009;  // what it never reaches
  cloud.ignore_controls("S", 1000);
  // Called directly, without a worker, so the six commands counted below are the two attempts and
  // nothing else.
  restore_device("KEY", stuck, clock);
  EXPECT_EQ(count("S"), 6u);
}

TEST_F(GoveeWorker, ADroppedWorkerRestoresAndJoins) {
  auto a = add("A", true, 0x123456);
  {
    // The inner block ends the worker's life while the cloud is still there to be checked.
    CloudWorker worker("KEY", {a}, clock);
    ASSERT_TRUE(clock.wait_waiting(std::nullopt));
    send(worker, {{"A", theme::Rgb{1, 1, 1}}});
    clock.advance(DEBOUNCE);
    ASSERT_TRUE(cloud.wait_controls(1));
  }  // no stop: the closed channel ends it
  // The full list is there as soon as the block is left, so the destructor waits for the restore:
  // the applied 0x010101 (65793), then the saved 0x123456 (1193046), brightness and power.
  EXPECT_THAT(instances(), ElementsAre("A colorRgb 65793", "A colorRgb 1193046", "A brightness 60", "A powerSwitch 1"));
  EXPECT_EQ(cloud.light("A").rgb, 0x123456u);
}

}  // namespace
