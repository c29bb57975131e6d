#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "commands/dispatcher.hpp"
#include "core/runtime.hpp"
#include "support/fake_shell.hpp"

using namespace qm;
using namespace qm::commands;

namespace {

struct Answer {
  bool ok;
  Json value;
};

// Sends one page call through the dispatcher and waits for its answer.
struct Caller {
  test::FakeShell shell;
  AppHandle app{shell};

  Answer call(std::string name, Json args = Json::object()) {
    auto p = std::make_shared<std::promise<Answer>>();
    auto f = p->get_future();
    Invoke inv{std::move(name), std::move(args), "main", &app, Responder([p](bool ok, Json v) { p->set_value({ok, v}); })};
    handle_page_call(std::move(inv));
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
  }
};

}  // namespace

TEST(Dispatcher, NamesMatchExactlyByteForByte) {
  Caller c;
  struct Case { const char* name; bool known; } cases[] = {
      {"ping", true}, {"Ping", false}, {"ping ", false}, {" ping", false}, {"pin", false},
      {"settings_get_", false}, {"", false}, {"PING", false},
  };
  for (auto cs : cases) {
    auto a = c.call(cs.name, Json{{"anything", 1}});
    EXPECT_EQ(a.ok, cs.known) << cs.name;
    if (!cs.known) {
      EXPECT_EQ(a.value, Json(std::string("Command ") + cs.name + " not found"));
    }
  }
  for (const auto& cmd : all_commands()) EXPECT_EQ(find(cmd.name), &cmd) << cmd.name;
}

TEST(Dispatcher, PingAnswersVersionThenName) {
  Caller c;
  auto a = c.call("ping");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(dump_json(a.value), R"({"version":"0.6.0","name":"Quillmarsh"})");
}

TEST(Dispatcher, UnknownInvokeIsLeftUntouched) {
  test::FakeShell shell;
  AppHandle app(shell);
  bool answered = false;
  Invoke inv{"nope", Json::object(), "main", &app, Responder([&](bool, Json) { answered = true; })};
  EXPECT_FALSE(invoke_handler(inv));
  EXPECT_FALSE(answered);
  EXPECT_EQ(inv.command, "nope");
}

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
  Json args = {{"appId", 5},        {"neg", -1},     {"big", 4294967296LL}, {"max", 4294967295LL},
               {"frac", 1.5},       {"str", "abc"},  {"nul", nullptr},      {"flag", true},
               {"ids", {1, 2, 3}},  {"badIds", {1, -2}}};
  // Both as built in memory and as parsed from the page's text.
  for (const Json& source : {args, *parse_json(dump_json(args))}) {
  Call call(app, "open_steam_store_page", source);
  EXPECT_EQ(*call.u32("appId"), 5u);
  EXPECT_EQ(*call.u32("max"), 4294967295u);
  EXPECT_EQ(call.u32("app_id").error(), "command open_steam_store_page missing required key app_id");
  EXPECT_EQ(call.u32("neg").error(),
            "invalid args `neg` for command `open_steam_store_page`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(call.u32("big").error(),
            "invalid args `big` for command `open_steam_store_page`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(call.u32("frac").error(),
            "invalid args `frac` for command `open_steam_store_page`: invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(call.u32("str").error(),
            "invalid args `str` for command `open_steam_store_page`: invalid type: string \"abc\", expected u32");
  EXPECT_FALSE(call.u32("nul"));
  EXPECT_EQ(*call.opt_u32("nul"), std::nullopt);
  EXPECT_EQ(*call.opt_u32("absent"), std::nullopt);
  EXPECT_EQ(*call.opt_u32("appId"), 5u);
  EXPECT_FALSE(call.opt_u32("str"));
  EXPECT_EQ(*call.opt_text("nul"), std::nullopt);
  EXPECT_EQ(*call.opt_text("str"), "abc");
  EXPECT_FALSE(call.text("appId"));
  EXPECT_TRUE(*call.boolean("flag"));
  EXPECT_FALSE(call.boolean("str"));
  EXPECT_EQ(*call.u32_list("ids"), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_FALSE(call.u32_list("badIds"));
  EXPECT_FALSE(call.u32_list("appId"));
  }
}
