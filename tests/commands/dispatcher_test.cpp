/*
 * Checks how a command gets from its name to its answer. Names are looked up with find, or through
 * invoke_handler, which starts a registered command and answers through the Responder in the
 * Invoke; start_command runs a Command directly, even one that is not registered. The body takes
 * its arguments from a Call, whose readers return either a value or the exact text the page is
 * rejected with. Several tests compare those texts in full, so changing the wording breaks them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "support/app_fixture.hpp"
#include "commands/dispatcher.hpp"
#include "core/runtime.hpp"

using namespace qm;
using namespace qm::commands;
using test::AppFixture;
using test::ok;
using test::rejected;

TEST(Dispatcher, EveryRegisteredNameMatchesAndNearMissesDoNot) {
  std::set<std::string_view> names;
  for (const auto& cmd : all_commands()) {
    // The address is compared, not just the name: if two entries shared a name, find could return
    // only one of them and the other would fail here.
    EXPECT_EQ(find(cmd.name), &cmd) << cmd.name;
    names.insert(cmd.name);
  }
  for (const char* expected : {"ping", "auth_get_current_user", "friend_remove", "group_members_list", "settings_get",
                               "settings_set", "theme_background_set_custom", "theme_background_clear",
                               "theme_background_path", "error_log_reveal", "app_metadata_get",
                               "games_first_seen_get", "speed_test_latest", "installation_sizes_opt_out",
                               "installation_sizes_status"})
    EXPECT_TRUE(names.contains(expected)) << expected;

  // Near misses of every registered name: case, blanks, a character more or less.
  for (std::string_view name : names) {
    std::string upper(name);
    // The arithmetic relies on each name starting with a lower-case ASCII letter.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    // The last variant carries a NUL inside the string, which a comparison of C strings would take
    // for the name itself.
    for (const std::string& miss : {upper, std::string(name) + " ", " " + std::string(name), std::string(name) + "_",
                                    std::string(name.substr(0, name.size() - 1)), std::string(name) + '\0'}) {
      // A shortened name may itself be registered, and then it is not a miss.
      if (!names.contains(miss)) {
        EXPECT_EQ(find(miss), nullptr) << miss;
      }
    }
  }
  // The same kind of miss sent through the fixture gets the rejection text. The name is quoted as
  // it came, so the empty one leaves two blanks in the message, and no miss is recorded.
  AppFixture f;
  for (const char* miss : {"Ping", "ping ", "settings_get_", "", "PING", "pin", "theme_background_set_customs"})
    EXPECT_EQ(f.call(miss, Json{{"anything", 1}}), rejected(std::string("Command ") + miss + " not found")) << miss;
  EXPECT_TRUE(f.records().empty());
}

TEST(Dispatcher, PingAnswersVersionThenNameWhateverTheArguments) {
  AppFixture f;
  // A wrongly typed key, null and an array are all accepted, because ping must not fail on
  // arguments it does not use.
  for (const Json& args : {Json::object(), Json{{"appId", "x"}}, Json(nullptr), Json::array()}) {
    auto a = f.call("ping", args);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(dump_json(a.value), R"({"version":"0.6.0","name":"Quillmarsh"})");
  }
}

// A false result means that the responder was not called and the command name was not moved away,
// so the caller still holds all it needs to answer.
TEST(Dispatcher, UnknownInvokeIsLeftUntouched) {
  AppFixture f;
  bool answered = false;
  Invoke inv{"nope", Json::object(), "main", &f.app, Responder([&](bool, Json) { answered = true; })};
  EXPECT_FALSE(invoke_handler(inv));
  EXPECT_FALSE(answered);
  EXPECT_EQ(inv.command, "nope");
}

namespace {

// QM_TRY returns early with the reader's error, so a bad appId becomes the rejection without
// further code in the body.
Outcome echo_app_id(Call& call) {
  QM_TRY(id, call.u32("appId"));
  return Json(id);
}
constexpr Command ASYNC_ECHO{"async_echo", Run::Async, &echo_app_id};

}  // namespace

// An async command reads its arguments inside its task. start_command therefore returns true even
// for a bad appId, and the rejection arrives later from a runtime thread, as a good answer does.
TEST(Dispatcher, AsyncCommandWithABadArgumentRejectsFromItsTask) {
  AppFixture f;
  struct Seen {
    bool ok;
    Json value;
    std::thread::id thread;
    bool on_runtime;
  };
  for (const auto& [args, want] :
       {std::pair{Json{{"appId", -1}}, rejected("invalid args `appId` for command `async_echo`: invalid value: "
                                                "integer `-1`, expected u32")},
        std::pair{Json::object(), rejected("command async_echo missing required key appId")},
        std::pair{Json{{"appId", 7}}, ok(7)}}) {
    // The responder holds its own share of the promise, so the promise outlives this loop pass
    // even if the wait below gives up first.
    auto p = std::make_shared<std::promise<Seen>>();
    auto fut = p->get_future();
    Invoke inv{"async_echo", args, "main", &f.app, Responder([p](bool ok, Json v) {
                 p->set_value({ok, std::move(v), std::this_thread::get_id(), runtime::is_runtime_thread()});
               })};
    EXPECT_TRUE(start_command(ASYNC_ECHO, inv));
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const Seen seen = fut.get();
    EXPECT_EQ((test::Answer{seen.ok, seen.value}), want);
    EXPECT_NE(seen.thread, std::this_thread::get_id());
    EXPECT_TRUE(seen.on_runtime);
  }
  EXPECT_TRUE(f.records().empty());  // argument failures are never recorded
}

// The handle has no state registered, so the command cannot get its database. The answer is
// compared right after the call without waiting, so this rejection must be delivered before
// invoke_handler returns.
TEST(Dispatcher, StateNotManagedIsRejectedBeforeTheBody) {
  test::FakeShell shell;
  AppHandle app(shell);
  Json answer;
  Invoke inv{"auth_get_current_user", Json::object(), "main", &app, Responder([&](bool ok, Json v) {
               EXPECT_FALSE(ok);
               answer = std::move(v);
             })};
  EXPECT_TRUE(invoke_handler(inv));
  EXPECT_EQ(answer, Json("state not managed for field `db` on command `auth_get_current_user`"));
}

// The first answer wins. A later one returns false and does not reach the callback.
TEST(Responder, AnswersOnce) {
  int calls = 0;
  Responder r([&](bool, Json) { ++calls; });
  EXPECT_TRUE(r.resolve(1));
  EXPECT_FALSE(r.reject("x"));
  EXPECT_EQ(calls, 1);
}

TEST(ArgumentReaders, KindsAndRejectionTexts) {
  test::FakeShell shell;
  AppHandle app(shell);
  // The values max and big sit on either side of the u32 limit: 4294967295 is 2^32 - 1 and fits,
  // 4294967296 does not. The key extra is not read by any check, which shows that surplus keys do
  // no harm.
  Json args = {{"appId", 5},       {"neg", -1},    {"big", 4294967296LL}, {"max", 4294967295LL},
               {"frac", 1.5},      {"str", "abc"}, {"nul", nullptr},      {"flag", true},
               {"ids", {1, 2, 3}}, {"badIds", {1, -2}}, {"obj", {{"a", 1}}}, {"extra", "ignored"}};
  // Both as built in memory and as parsed from the page's text.
  for (const Json& source : {args, *parse_json(dump_json(args))}) {
    Call call(app, "open_steam_store_page", source);
    const std::string pre = "invalid args `";
    EXPECT_EQ(*call.u32("appId"), 5u);
    EXPECT_EQ(*call.u32("max"), 4294967295u);
    // Keys are matched exactly, so app_id does not find appId.
    EXPECT_EQ(call.u32("app_id").error(), "command open_steam_store_page missing required key app_id");
    EXPECT_EQ(call.u32("neg").error(),
              "invalid args `neg` for command `open_steam_store_page`: invalid value: integer `-1`, expected u32");
    EXPECT_EQ(call.u32("big").error(),
              "invalid args `big` for command `open_steam_store_page`: invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(call.u32("frac").error(),
              "invalid args `frac` for command `open_steam_store_page`: invalid type: floating point `1.5`, expected u32");
    EXPECT_EQ(call.u32("str").error(),
              "invalid args `str` for command `open_steam_store_page`: invalid type: string \"abc\", expected u32");
    // For a required argument null is a present value of the wrong type, a different rejection
    // from a missing key.
    EXPECT_EQ(call.u32("nul").error(),
              "invalid args `nul` for command `open_steam_store_page`: invalid type: null, expected u32");
    // The optional readers treat null and an absent key alike, as no value. The star unwraps the
    // result, leaving the optional to compare. A value of the wrong type is still an error, as str
    // shows below.
    EXPECT_EQ(*call.opt_u32("nul"), std::nullopt);
    EXPECT_EQ(*call.opt_u32("absent"), std::nullopt);
    EXPECT_EQ(*call.opt_u32("appId"), 5u);
    EXPECT_FALSE(call.opt_u32("str"));
    EXPECT_EQ(*call.opt_text("nul"), std::nullopt);
    EXPECT_EQ(*call.opt_text("absent"), std::nullopt);
    EXPECT_EQ(*call.opt_text("str"), "abc");
    EXPECT_EQ(call.opt_text("flag").error(),
              "invalid args `flag` for command `open_steam_store_page`: invalid type: boolean `true`, expected a string");
    EXPECT_EQ(call.text("absent").error(), "command open_steam_store_page missing required key absent");
    EXPECT_EQ(call.text("appId").error(),
              "invalid args `appId` for command `open_steam_store_page`: invalid type: integer `5`, expected a string");
    EXPECT_TRUE(*call.boolean("flag"));
    EXPECT_EQ(call.boolean("str").error(),
              "invalid args `str` for command `open_steam_store_page`: invalid type: string \"abc\", expected a boolean");
    EXPECT_EQ(call.boolean("nul").error().substr(0, pre.size()), pre);
    EXPECT_EQ(*call.u32_list("ids"), (std::vector<std::uint32_t>{1, 2, 3}));
    // A bad element is reported under the key of the list with its own value, and the good
    // elements before it are not returned.
    EXPECT_EQ(call.u32_list("badIds").error(),
              "invalid args `badIds` for command `open_steam_store_page`: invalid value: integer `-2`, expected u32");
    EXPECT_EQ(call.u32_list("appId").error(),
              "invalid args `appId` for command `open_steam_store_page`: invalid type: integer `5`, expected a sequence");
    EXPECT_EQ(call.u32_list("obj").error(),
              "invalid args `obj` for command `open_steam_store_page`: invalid type: a map, expected a sequence");
  }
  // Arguments that are not an object at all read as absent keys.
  Json not_object = Json::array();
  Call call(app, "settings_set", not_object);
  EXPECT_EQ(call.text("key").error(), "command settings_set missing required key key");
}
