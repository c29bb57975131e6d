/*
 * Drives shell::PageCalls, which answers the calls a page makes by command name, against a fake
 * shell that records what reached it. Commands of the plugin:area|action form are answered through
 * the reply callback before handle returns, while the other names are wrapped in a
 * commands::Invoke and passed to the dispatcher given at construction. The Fixture plays that
 * dispatcher by storing the invokes, so a test can inspect one or resolve it later. Two free
 * functions are covered as well: one parses a raw page message, the other decides whether a
 * request came from the application's page in the main frame.
 */
#include <gtest/gtest.h>

#include <optional>

#include "shell/page_calls.hpp"
#include "support/fake_shell.hpp"

using namespace qm;

namespace {

// What the reply callback delivered. When ok is false, value holds the message text instead of a
// result.
struct Answer {
  bool ok = false;
  Json value;
};

// The declaration order matters: calls is built from shell, ctx and app, and its dispatcher writes
// to sent, so it comes last and is destroyed first. The dispatcher captures this, so a Fixture
// must stay where it was built.
struct Fixture {
  test::FakeShell shell;
  config::Context ctx = *config::build_context();
  AppHandle app{shell};
  std::vector<commands::Invoke> sent;
  shell::PageCalls calls{shell, ctx, &app, [this](commands::Invoke inv) { sent.push_back(std::move(inv)); }};

  // Gives nullopt when no reply came before handle returned, which is how a dispatched command
  // shows. The reply callback refers to locals of this function, so an invoke stored through here
  // must not be resolved afterwards.
  std::optional<Answer> call(std::string cmd, Json args = Json::object(), std::string_view window = "main",
                             bool local = true) {
    std::optional<Answer> got;
    int replies = 0;
    calls.handle(window, local, std::move(cmd), std::move(args), [&](bool ok, Json v) {
      ++replies;
      got = Answer{ok, std::move(v)};
    });
    // Zero replies are allowed because dispatched commands are answered later; two would mean that
    // one call was answered twice.
    EXPECT_LE(replies, 1);
    return got;
  }
};

}  // namespace

TEST(PageCalls, ProgramCommandsGoToTheDispatcherUnchecked) {
  Fixture f;
  // The foreign window and the remote flag would get a plugin command refused, but here they must
  // not stop the call.
  auto none = f.call("settings_get", Json{{"x", 1}}, "not-main", false);
  EXPECT_FALSE(none);  // answered by the dispatcher, not here
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].command, "settings_get");
  EXPECT_EQ(f.sent[0].args, (Json{{"x", 1}}));
  EXPECT_EQ(f.sent[0].window, "not-main");
  EXPECT_EQ(f.sent[0].app, &f.app);
  // Calls handle directly, because the reply arrives after handle has returned and got must still
  // be alive then.
  std::optional<Answer> got;
  f.calls.handle("main", true, "ping", Json::object(), [&](bool ok, Json v) { got = Answer{ok, v}; });
  // The last invoke is the ping; resolving its responder runs the page's reply callback with ok
  // set.
  f.sent.back().responder.resolve(Json{{"version", "0.6.0"}});
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->ok);
}

TEST(PageCalls, WithoutADispatcherCommandsAreNotFound) {
  test::FakeShell shell;
  auto ctx = *config::build_context();
  shell::PageCalls calls{shell, ctx, nullptr, nullptr};
  std::optional<Answer> got;
  calls.handle("main", true, "ping", Json::object(), [&](bool ok, Json v) { got = Answer{ok, v}; });
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->ok);
  // With an empty dispatcher the refusal comes at once, and its value is the plain message.
  EXPECT_EQ(got->value, "Command ping not found");
}

TEST(PageCalls, WindowFacilities) {
  Fixture f;
  auto r = f.call("plugin:window|set_fullscreen", {{"label", "main"}, {"value", true}});
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(f.call("plugin:window|is_fullscreen", {{"label", "main"}})->value, true);
  EXPECT_EQ(f.call("plugin:window|is_visible", {{"label", "main"}})->value, false);
  EXPECT_TRUE(f.call("plugin:window|unminimize", {{"label", "main"}})->ok);
  EXPECT_TRUE(f.call("plugin:window|set_focus", {{"label", "main"}})->ok);
  // The three changing calls leave an entry each, in call order; the two queries leave none.
  EXPECT_EQ(f.shell.window_calls(),
            (std::vector<std::string>{"fullscreen:1:main", "unminimize:main", "focus:main"}));
  // Refused: not granted, another window, a remote caller, a bad argument.
  const struct {
    const char* cmd;
    Json args;
    const char* window;
    bool local;
  } refused[] = {
      {"plugin:window|maximize", {{"label", "main"}}, "main", true},
      {"plugin:window|close", {{"label", "main"}}, "main", true},
      {"plugin:window|set_fullscreen", {{"label", "main"}, {"value", true}}, "other", true},
      {"plugin:window|set_fullscreen", {{"label", "main"}, {"value", true}}, "main", false},
      {"plugin:window|set_fullscreen", {{"label", "other"}, {"value", true}}, "main", true},
      {"plugin:window|set_fullscreen", {{"label", "main"}, {"value", "yes"}}, "main", true},
      {"plugin:autostart|enable", Json::object(), "main", true},
  };
  for (const auto& c : refused) {
    // The trace names the command and window only, so rows that differ in args or local print the
    // same text.
    SCOPED_TRACE(std::string(c.cmd) + " " + c.window);
    auto a = f.call(c.cmd, c.args, c.window, c.local);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok);
    EXPECT_TRUE(a->value.is_string());
  }
  // Still the three entries from before: a refusal has to happen before the shell is touched, not
  // after.
  EXPECT_EQ(f.shell.window_calls().size(), 3u);
  EXPECT_FALSE(*f.shell.autostart_is_enabled());
  EXPECT_EQ(f.call("plugin:window|maximize", {{"label", "main"}})->value, "plugin:window|maximize not allowed");
}

TEST(PageCalls, OpenerKeepsToItsUrlScope) {
  Fixture f;
  EXPECT_TRUE(f.call("plugin:opener|open_url", {{"url", "https://example.org/a"}})->ok);
  EXPECT_TRUE(f.call("plugin:opener|open_url", {{"url", "mailto:a@b.c"}})->ok);
  // The scope goes by scheme: https and mailto passed above, while these three must be refused.
  for (const char* url : {"file:///etc/passwd", "steam://run/1", "javascript:1"})
    EXPECT_FALSE(f.call("plugin:opener|open_url", {{"url", url}})->ok) << url;
  // A missing url is answered as a refusal, like a bad one.
  EXPECT_FALSE(f.call("plugin:opener|open_url", Json::object())->ok);
  EXPECT_FALSE(f.call("plugin:opener|open_path", {{"path", "/tmp"}})->ok);
  // Only the two accepted addresses reached the shell, unchanged and in order.
  EXPECT_EQ(f.shell.opened(), (std::vector<std::string>{"https://example.org/a", "mailto:a@b.c"}));
  EXPECT_TRUE(f.call("plugin:opener|reveal_item_in_dir", {{"path", "/tmp/x"}})->ok);
  EXPECT_EQ(f.shell.revealed().size(), 1u);
}

TEST(PageCalls, DialogProcessUpdaterAndApp) {
  Fixture f;
  // No dialog result has been set yet, so the page gets null as the chosen path.
  EXPECT_EQ(f.call("plugin:dialog|open")->value, nullptr);
  f.shell.set_dialog_result(std::filesystem::path("/home/u/wall.png"));
  // The brace nesting counts: filters is an array holding one object, and extensions an array
  // holding one string.
  auto chosen = f.call("plugin:dialog|open",
                       {{"options", {{"title", "Pick"}, {"filters", {{{"name", "Images"}, {"extensions", {"png"}}}}}}}});
  EXPECT_EQ(chosen->value, "/home/u/wall.png");
  // The first open was recorded too, although it gave no path, so the dialog with options sits at
  // index 1.
  ASSERT_EQ(f.shell.dialogs().size(), 2u);
  EXPECT_EQ(f.shell.dialogs()[1].title, "Pick");
  ASSERT_EQ(f.shell.dialogs()[1].filters.size(), 1u);
  EXPECT_EQ(f.shell.dialogs()[1].filters[0].extensions, std::vector<std::string>{"png"});
  EXPECT_FALSE(f.call("plugin:dialog|save")->ok);

  EXPECT_TRUE(f.call("plugin:process|restart")->ok);
  EXPECT_EQ(f.shell.restarts(), 1);

  // Null tells the page that there is no update on offer.
  EXPECT_EQ(f.call("plugin:updater|check")->value, nullptr);
  f.shell.set_update_check(shell::UpdateInfo{"0.6.0", "0.7.0", "2026-01-01", "notes", Json{{"version", "0.7.0"}}});
  auto offer = f.call("plugin:updater|check");
  EXPECT_EQ(offer->value["version"], "0.7.0");
  EXPECT_EQ(offer->value["currentVersion"], "0.6.0");
  EXPECT_EQ(offer->value["rawJson"]["version"], "0.7.0");
  // The error text of the shell must reach the page unchanged as the value of the refusal.
  f.shell.set_update_install(std::unexpected(shell::ShellError("signature mismatch")));
  auto install = f.call("plugin:updater|download_and_install");
  EXPECT_FALSE(install->ok);
  EXPECT_EQ(install->value, "signature mismatch");

  EXPECT_EQ(f.call("plugin:app|name")->value, "Quillmarsh");
  EXPECT_EQ(f.call("plugin:app|version")->value, "0.6.0");
  EXPECT_TRUE(f.call("plugin:event|listen", {{"event", "account-changed"}})->ok);
}

TEST(PageCalls, ParsesPageMessages) {
  auto m = shell::parse_page_message(R"({"cmd":"library_get","args":{"forceRefresh":true}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->command, "library_get");
  EXPECT_EQ(m->args, (Json{{"forceRefresh", true}}));
  // Missing args become an empty object, so commands need not handle their absence.
  EXPECT_EQ(shell::parse_page_message(R"({"cmd":"ping"})")->args, Json::object());
  // A message must be an object with a non-empty string cmd, and an array is no valid args. Broken
  // JSON gives an empty result too.
  for (std::string_view bad : {"", "[]", "{}", R"({"cmd":""})", R"({"cmd":1})", R"({"cmd":"x","args":[1]})", "{not json"})
    EXPECT_FALSE(shell::parse_page_message(bad)) << bad;
}

// Only the application's own page in the main frame may call through the
// window's page scheme.
TEST(PageCalls, CallsComeOnlyFromTheOwnPagesMainFrame) {
  constexpr std::string_view ORIGIN = "quillmarsh://localhost";
  constexpr std::string_view PAGE = "quillmarsh://localhost/index.html";
  using Opt = std::optional<std::string_view>;
  const struct {
    const char* name;
    std::string_view main;
    // Empty when the request names no origin. The text "null" is different: browsers send it for
    // an opaque origin, such as that of a sandboxed frame.
    Opt origin;
    // Browsers leave the fragment out of a referrer, so the main frame's address has to be
    // compared without its #x.
    Opt referer;
    bool allowed;
  } cases[] = {
      {"the page itself", PAGE, std::nullopt, PAGE, true},
      {"the page, its own origin named", PAGE, ORIGIN, PAGE, true},
      {"the page at a fragment", "quillmarsh://localhost/index.html#x", std::nullopt, PAGE, true},
      {"an empty sub-frame", PAGE, std::nullopt, "about:blank", false},
      {"a sub-frame of inline content", PAGE, std::nullopt, "about:srcdoc", false},
      {"a sandboxed sub-frame", PAGE, "null", "about:srcdoc", false},
      {"another document of the origin", PAGE, std::nullopt, "quillmarsh://localhost/other.html", false},
      {"another origin", PAGE, "https://evil.example", "https://evil.example/", false},
      {"a look-alike origin", PAGE, "quillmarsh://localhost.evil", PAGE, false},
      {"no referrer", PAGE, std::nullopt, std::nullopt, false},
      {"the main frame elsewhere", "https://evil.example/index.html", std::nullopt, "https://evil.example/index.html",
       false},
      {"the main frame on a look-alike host", "quillmarsh://localhost.evil/index.html", std::nullopt,
       "quillmarsh://localhost.evil/index.html", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::from_own_main_frame(ORIGIN, c.main, c.origin, c.referer), c.allowed) << c.name;
}
