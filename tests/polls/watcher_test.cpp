// The poll watcher: one check against the maker's service on loopback, the
// real settings table and a recording notifier; the bookkeeping list; the
// task and its setup and exit steps.
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "account/account.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "lib/lib.hpp"
#include "polls/watcher.hpp"
#include "polls_fixture.hpp"
#include "settings/settings.hpp"
#include "support/eventually.hpp"
#include "support/recording_notifier.hpp"

namespace qm {
namespace {

using test::Reply;

constexpr const char* kFriend = "76561198000000002";

// Tests script the service's answer with serve, may preset the stored list with set_notified, run
// polls::check_once, then compare the recorded notifications and the list read back by notified().
class PollWatcher : public test::PollsFixture {
 protected:
  void SetUp() override {
    PollsFixture::SetUp();
    // App 620 is the one game put on disk, which decides the body of a result: a leader of 620
    // gets the installed text, a leader of 9 the other one.
    steam.libraries({{steam.root, {620}}});
    test::SteamTree::manifest(steam.root, 620, "\t\"name\"\t\t\"Portal 2\"\n\t\"StateFlags\"\t\t\"4\"\n");
  }

  // Pads to 32 lower-case hex digits, a form the check accepts as a poll id: hex_id(10) is 31
  // zeros and an "a".
  static std::string hex_id(int n) { return fmt::format("{:032x}", n); }

  // The poll list the service answers.
  void serve(const Json& polls) { api.script("GET", "/quillmarsh/polls", Reply::json(dump_json(polls))); }

  static Json invite(const std::string& id, Json extra = Json::object()) {
    Json p = {{"pollId", id},
              {"title", "Friday"},
              {"creatorSteamId", kFriend},
              {"invitees", {kMe}},
              {"status", "open"},
              {"people", {{kFriend, {{"name", "Bob"}}}}}};
    // Extra keys replace top-level values whole, with no merging: an empty "people" object removes
    // Bob's name, and "pollId" overrides the id argument.
    for (auto& [k, v] : extra.items()) p[k] = v;
    return p;
  }
  // closedAt is in milliseconds counted back from now, so negative hours put the closing in the
  // future. The leader is the second option, so its name has to be found by appId, not taken from
  // the first entry.
  static Json closed(const std::string& id, std::int64_t hours_ago, std::uint32_t leader) {
    return {{"pollId", id},
            {"title", "Saturday"},
            {"status", "closed"},
            {"closedAt", (clock::unix_now_secs() - hours_ago * 3600) * 1000},
            {"leader", leader},
            {"options", {{{"appId", 5}, {"name", "Other"}}, {{"appId", leader}, {"name", "Portal 2"}}}}};
  }

  void set_notified(const std::string& v) { ASSERT_TRUE(settings::put(*fixture.db, polls::NOTIFIED_KEY, v, 1)); }
  // The dereference assumes that the read itself worked. The optional left over is empty while
  // nothing is stored, which is not the same as a stored "[]".
  std::optional<std::string> notified() { return *settings::read(*fixture.db, polls::NOTIFIED_KEY); }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& n : notifier->shown()) out.push_back(n.title);
    return out;
  }

  test::RecordingNotifier* notifier = &shell.notifier;
};

TEST_F(PollWatcher, AnnouncesInvitesAndRecentResultsWithTheirTexts) {
  // An empty list counts as earlier bookkeeping. With no list at all the check would only record
  // these events and show none.
  set_notified("[]");
  const std::string a = hex_id(1), b = hex_id(2), c = hex_id(3), d = hex_id(4), e = hex_id(5), f = hex_id(6);
  // A winner that is not installed and has no name; a leader not among the options.
  Json p7 = closed(hex_id(7), 1, 9);
  p7["options"][1].erase("name");
  Json p8 = closed(hex_id(8), 1, 620);
  p8["options"] = Json::array({Json{{"appId", 5}, {"name", "Other"}}});
  // Five of the nine give an event: a, b, e, p7 and the one closed 5 hours ahead. Left out are c,
  // which the user created, d, whose invitees lack the user, f, closed 49 hours ago where 47 still
  // counts, and p8.
  serve(Json::array({invite(a), invite(b, {{"title", nullptr}, {"people", Json::object()}}),
                     invite(c, {{"creatorSteamId", kMe}}), invite(d, {{"invitees", {kFriend, 7}}}), closed(e, 47, 620),
                     closed(f, 49, 620), p7, p8, closed(hex_id(9), -5, 620)}));

  polls::check_once(app);
  const auto shown = notifier->shown();
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0].title, "Bob invited you to Friday");
  EXPECT_EQ(shown[0].body, "Suggest games and vote in Quillmarsh.");
  EXPECT_EQ(shown[0].launch, "https://hestmoor.dev/quillmarsh/polls/" + a);
  EXPECT_FALSE(shown[0].picture);
  EXPECT_EQ(shown[1].title, "A friend invited you to Game night");
  EXPECT_EQ(shown[2].title, "Saturday: Portal 2 won");
  EXPECT_EQ(shown[2].body, "You have it installed. Ready to play.");
  EXPECT_EQ(shown[3].title, "Saturday: A game won");
  EXPECT_EQ(shown[3].body, "You don't have it installed yet; install it before the session.");
  EXPECT_EQ(shown[4].title, "Saturday: Portal 2 won");
  EXPECT_EQ(*notified(), fmt::format(R"(["invite:{}","invite:{}","result:{}","result:{}","result:{}"])", a, b, e,
                                     hex_id(7), hex_id(9)));
  auto gets = api.requests("GET", "/quillmarsh/polls");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].header("authorization"), std::string("Bearer ") + kToken);

  // The next check announces nothing again; the keys are appended again.
  notifier->clear();
  polls::check_once(app);
  EXPECT_TRUE(notifier->shown().empty());
  // Five stored keys plus the same five make 10. Only neighbours are merged, and the last stored
  // key, a result, differs from the first new one, an invite.
  EXPECT_EQ(polls::parse_notified(*notified())->size(), 10u);
}

TEST_F(PollWatcher, PollIdsOfAnotherFormAreSkipped) {
  set_notified("[]");
  Json bad_ids = Json::array();
  // One digit short, a non-hex letter at the right length, a path, and one digit too long.
  for (const std::string& id : {std::string(31, 'a'), std::string(31, 'a') + "g", std::string("../../evil"),
                               std::string(33, 'a')})
    bad_ids.push_back(invite(id));
  bad_ids.push_back(invite(hex_id(1), {{"pollId", 12}}));
  // Upper-case digits are accepted and reach the link unchanged. This poll comes last, so a check
  // that gave up at the first bad id would fail the test.
  bad_ids.push_back(invite(std::string(32, 'A')));
  serve(bad_ids);
  polls::check_once(app);
  ASSERT_EQ(notifier->shown().size(), 1u);
  EXPECT_EQ(notifier->shown()[0].launch, "https://hestmoor.dev/quillmarsh/polls/" + std::string(32, 'A'));
}

TEST_F(PollWatcher, TheLinkBaseStaysHttps) {
  auto e = endpoints::current();
  // A plain http base is not used, and the built-in https address takes its place. The https base
  // below is used, and its trailing slash is not doubled.
  e.hestmoor_site = "http://127.0.0.1:9/";
  endpoints::set(e);
  EXPECT_EQ(polls::poll_page_base(), "https://hestmoor.dev/quillmarsh/polls");
  e.hestmoor_site = "https://site.example/";
  endpoints::set(e);
  EXPECT_EQ(polls::poll_page_base(), "https://site.example/quillmarsh/polls");
}

TEST_F(PollWatcher, FirstCheckOnlyRecordsThenNewEventsAreShown) {
  // No list is stored beforehand, which makes this a first check: the invite goes into the list
  // without being shown.
  serve(Json::array({invite(hex_id(1))}));
  polls::check_once(app);
  EXPECT_TRUE(notifier->shown().empty());
  EXPECT_EQ(*notified(), fmt::format(R"(["invite:{}"])", hex_id(1)));

  serve(Json::array({invite(hex_id(1)), invite(hex_id(2))}));
  polls::check_once(app);
  EXPECT_EQ(titles(), std::vector<std::string>{"Bob invited you to Friday"});
  EXPECT_EQ(notifier->shown()[0].launch, "https://hestmoor.dev/quillmarsh/polls/" + hex_id(2));
  // The repeated key next to its stored copy is written once.
  EXPECT_EQ(*notified(), fmt::format(R"(["invite:{}","invite:{}"])", hex_id(1), hex_id(2)));
}

TEST_F(PollWatcher, CorruptBookkeepingShowsNothingAndStartsAfresh) {
  serve(Json::array({invite(hex_id(1))}));
  // Cut-off JSON, an element that is not a string, an object, a bare string and deep unclosed
  // nesting are each handled like a missing list.
  for (const std::string& bad : std::vector<std::string>{"{", R"(["a",1])", R"({"a":1})", "\"invite\"", std::string(100, '[')}) {
    // Needed in every round, because the check before it replaced the bad value with a valid list.
    set_notified(bad);
    polls::check_once(app);
    EXPECT_TRUE(notifier->shown().empty()) << bad;
    EXPECT_EQ(*notified(), fmt::format(R"(["invite:{}"])", hex_id(1))) << bad;
  }
}

TEST_F(PollWatcher, NothingIsAskedOrWrittenWhenSwitchedOffSignedOutOrFailing) {
  serve(Json::array({invite(hex_id(1))}));
  ASSERT_TRUE(settings::put(*fixture.db, "update_notifications", "0", 1));
  polls::check_once(app);
  // The setting is looked at before the service is asked, so there is no request and, below, no
  // stored list either.
  EXPECT_TRUE(api.requests().empty());
  EXPECT_FALSE(notified());
  ASSERT_TRUE(settings::put(*fixture.db, "update_notifications", "1", 1));

  fixture.exec("DELETE FROM user");
  polls::check_once(app);
  EXPECT_TRUE(api.requests().empty());
  sign_in_user("https://a.example/x.png");

  // With a list in place the served invite would be shown and recorded if a check went through, so
  // an unchanged "[]" proves that it stopped early.
  set_notified("[]");
  ASSERT_TRUE(key_store::remove(key_store::DEVICE_TOKEN));
  polls::check_once(app);
  EXPECT_EQ(*notified(), "[]");
  ASSERT_TRUE(key_store::set(key_store::DEVICE_TOKEN, kToken));

  // A server error, an object where an array is expected, and a body that is not JSON: each leaves
  // the list as it was, and nothing is logged.
  for (const Reply& r : {Reply::text(500, ""), Reply::json(R"({"polls":[]})"), Reply::text(200, "nope")}) {
    api.script("GET", "/quillmarsh/polls", r);
    polls::check_once(app);
    EXPECT_EQ(*notified(), "[]");
  }
  EXPECT_TRUE(notifier->shown().empty());
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(PollWatcher, ManyEventsInOneCheckAreAllKeptAndShownOnce) {
  set_notified("[]");
  Json many = Json::array();
  // 250 is above the usual 200 keys on purpose. Cutting the list to 200 would forget the first 50
  // invites and announce them again at the next check.
  for (int i = 1; i <= 250; ++i) many.push_back(invite(hex_id(i)));
  serve(many);
  polls::check_once(app);
  EXPECT_EQ(notifier->shown().size(), 250u);
  EXPECT_EQ(polls::parse_notified(*notified())->size(), 250u);
  notifier->clear();
  polls::check_once(app);
  EXPECT_TRUE(notifier->shown().empty());
  EXPECT_EQ(polls::parse_notified(*notified())->size(), 250u);
}

TEST(PollNotified, NextListKeepsTheLast200AndThisChecksKeys) {
  auto events = [](std::vector<std::string> keys) {
    std::vector<polls::PollEvent> out;
    for (auto& k : keys) out.push_back({k, "", "", ""});
    return out;
  };
  // An open poll seen at every check: appended each time, never beyond 200.
  std::vector<std::string> list;
  // Two alternating keys never merge, so the list grows by two a round, reaches 200 after round
  // 100 and stays there for the other 200 rounds.
  for (int i = 0; i < 300; ++i) list = polls::next_notified(list, events({"invite:a", "result:b"}));
  EXPECT_EQ(list.size(), 200u);
  EXPECT_EQ(list.back(), "result:b");
  // Consecutive repeats go, across the seam too.
  EXPECT_EQ(polls::next_notified({"x", "x", "y"}, events({"y", "z", "z"})), (std::vector<std::string>{"x", "y", "z"}));
  // More than 200 keys in one check: all of them stay, the older ones go.
  std::vector<std::string> keys;
  for (int i = 0; i < 230; ++i) keys.push_back("k" + std::to_string(i));
  auto big = polls::next_notified({"old1", "old2"}, events(keys));
  EXPECT_EQ(big, keys);
  // The seam: a first key equal to the last stored one still counts.
  std::vector<std::string> stored(10, "");
  for (int i = 0; i < 10; ++i) stored[static_cast<std::size_t>(i)] = "s" + std::to_string(i);
  stored.back() = "k0";
  // Joined, the lists hold 10 + 230 - 1 = 239 keys, as the two k0 become one. The last 230 must
  // stay; counting only the 229 keys added after the seam would lose k0.
  big = polls::next_notified(stored, events(keys));
  EXPECT_EQ(big, keys);
}

TEST(PollWatcherTask, RunsChecksAndStopsWhenAsked) {
  runtime::global().ensure_running();
  test::FakeShell shell;
  AppHandle app(shell);
  {
    polls::Watcher w(app, std::chrono::milliseconds(5));
    w.start();
    EXPECT_TRUE(test::eventually([&] { return w.runs() >= 2; }));
    w.stop();
    // Read after stop has returned; the 30 ms that follow span six intervals, so a task still
    // running would raise the count.
    const auto after = w.runs();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(w.runs(), after);
  }
  // Without an interval argument the first check is far off, so stop has to end that wait early
  // and no check is made.
  polls::Watcher slow(app);
  slow.start();
  slow.stop();
  EXPECT_EQ(slow.runs(), 0u);
}

TEST(PollWatcherSetup, SetupStartsTheWatcherAndExitStopsIt) {
  error_log::testing::reset();
  // The secret backend and its cache are process-wide: both are set up before lib::setup and put
  // back at the end, so other tests don't see this one's.
  key_store::set_backend_for_tests(std::make_shared<platform::MemorySecretBackend>());
  key_store::reset_cache_for_tests();
  test::TempDir dir;
  test::FakeShell shell(dir.path() / "data");
  AppHandle app(shell);
  ASSERT_TRUE(lib::setup(app).has_value());
  ASSERT_TRUE(lib::wait_until_started(app, std::chrono::seconds(10)));
  auto watcher = app.try_state<polls::Watcher>();
  ASSERT_TRUE(watcher);
  EXPECT_TRUE(app.try_state<account::RefreshTask>());
  // Exit comes during the wait for the first check, so the count read through the handle taken
  // earlier is still 0.
  lib::on_run_event(app, lib::RunEvent::Exit);
  EXPECT_EQ(watcher->runs(), 0u);  // the first check waits 300 s
  key_store::set_backend_for_tests(nullptr);
  key_store::reset_cache_for_tests();
  error_log::testing::reset();
}

}  // namespace
}  // namespace qm
