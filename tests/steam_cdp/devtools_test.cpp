// The client of the Steam client's debugging endpoint against a real
// loopback HTTP + WebSocket server.
#include <gtest/gtest.h>

#include <chrono>

#include "steam_cdp/devtools.hpp"
#include "steam_cdp/fixture.hpp"

using namespace qm;
using namespace qm::steam_cdp;
using namespace std::chrono_literals;
using test::DevToolsAt;
using test::FakeDevTools;
using test::WsStep;
using Kind = SteamCdpError::Kind;

namespace {

// Both limits cut to 300 ms, for the tests that wait for one to run out or expect a failure before
// it does.
const Limits SHORT{300ms, 300ms};

std::chrono::milliseconds elapsed_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

}  // namespace

TEST(DevToolsTargetList, FirstSharedContextDecides) {
  // The title must match exactly, including case and trailing blanks, and the list must be an
  // array: a lone object with the right title gives nothing.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"([{"title":"SharedJSContext","webSocketDebuggerUrl":"ws://127.0.0.1:8080/devtools/page/1"}])",
       "ws://127.0.0.1:8080/devtools/page/1"},
      // Elements that are not objects, and titles that are not the text, are skipped.
      {R"([1,"x",null,{"title":7},{"title":"sharedjscontext","webSocketDebuggerUrl":"ws://a"},
          {"url":"x"},{"title":"SharedJSContext","webSocketDebuggerUrl":"ws://b","extra":{"deep":[1]}}])",
       "ws://b"},
      // The first match without a text URL ends the search.
      {R"([{"title":"SharedJSContext"},{"title":"SharedJSContext","webSocketDebuggerUrl":"ws://b"}])", std::nullopt},
      {R"([{"title":"SharedJSContext","webSocketDebuggerUrl":5},{"title":"SharedJSContext","webSocketDebuggerUrl":"ws://b"}])",
       std::nullopt},
      {R"([{"title":"SharedJSContext ","webSocketDebuggerUrl":"ws://a"}])", std::nullopt},
      {"[]", std::nullopt},
      {R"({"title":"SharedJSContext","webSocketDebuggerUrl":"ws://a"})", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(pick_debugger_url(body), want) << body;

  // Nesting beyond the bound is refused before parsing.
  std::string deep = "[" + std::string(200, '[') + std::string(200, ']') +
                     R"(,{"title":"SharedJSContext","webSocketDebuggerUrl":"ws://a"}])";
  // The entry behind the brackets is a proper match, so an empty result can come just from the
  // nesting, which is 201 deep here.
  EXPECT_EQ(pick_debugger_url(deep), std::nullopt);
  // Brackets inside strings do not count as nesting.
  std::string brackets = R"([{"title":"SharedJSContext","webSocketDebuggerUrl":"ws://a","x":")" +
                         std::string(200, '[') + "\"}]";
  // The same 200 brackets as text, so a plain count of bracket characters would wrongly refuse
  // this list.
  EXPECT_EQ(pick_debugger_url(brackets), "ws://a");
}

// Checks a URL against the port the target list came from, 8080 in the table. The port is read as
// a number, so 95536 must not turn into 30000 (95536 - 65536), nor 65536 into 0; port 0 is refused
// even where the list's port is 0 too.
TEST(DevToolsTargetList, OnlyLoopbackWebSocketUrlsOnTheListsPort) {
  const std::pair<const char*, bool> cases[] = {
      {"ws://127.0.0.1:8080/devtools/page/ABC", true},
      {"ws://localhost:8080/devtools/page/ABC", true},
      {"ws://LOCALHOST:8080/devtools/page/ABC", true},
      {"ws://[::1]:8080/devtools/page/ABC", true},
      {"ws://127.0.0.1:8080", true},
      {"WS://127.0.0.1:8080/x", true},
      {"wss://127.0.0.1:8080/devtools/page/ABC", false},
      {"http://127.0.0.1:8080/devtools/page/ABC", false},
      {"ws://127.0.0.1:9222/devtools/page/ABC", false},
      {"ws://127.0.0.1/devtools/page/ABC", false},
      {"ws://127.0.0.1:/devtools/page/ABC", false},
      {"ws://127.0.0.2:8080/devtools/page/ABC", false},
      {"ws://0.0.0.0:8080/devtools/page/ABC", false},
      {"ws://192.0.2.7:8080/devtools/page/ABC", false},
      {"ws://[::2]:8080/devtools/page/ABC", false},
      {"ws://[::ffff:127.0.0.1]:8080/devtools/page/ABC", false},
      {"ws://steam.example:8080/devtools/page/ABC", false},
      {"ws://localhost.example:8080/devtools/page/ABC", false},
      {"ws://user@127.0.0.1:8080/devtools/page/ABC", false},
      {"ws://127.0.0.1:8080@192.0.2.7:8080/x", false},
      {"ws://127.0.0.1:8080/x#frag", false},
      {"ws://127.0.0.1:65616/x", false},
      {"ws://127.0.0.1:8080evil.example/x", false},
      {"ws://127.0.0.1:8080.example/x", false},
      {"ws://127.0.0.1:8080:8080/x", false},
      {"ws://127.0.0.1:008080/x", false},
      {"ws://127.0.0.1:08080/x", true},
      {"ws://127.0.0.1:+8080/x", false},
      {"ws://127.0.0.1: 8080/x", false},
      {"ws://127.0.0.1:8080?page=1", true},
      {"ws://127.0.0.1:8080/a%2Fb;c=d@e", true},
      {"ws://127.0.0.1:8080/a%zz", false},
      {"ws://127.0.0.1:8080/a b", false},
      {"ws://127.0.0.1:8080/a\\b", false},
      {"ws://127.0.0.1:8080/x?q#", false},
      {"ws://[0:0:0:0:0:0:0:1]:8080/x", true},
      {"ws://[::1%lo]:8080/x", false},
      {"ws://[::1:8080/x", false},
      {"ws://[::1]8080/x", false},
      {"ws://127.0.0.1:8080/x\n", false},
      {"//127.0.0.1:8080/x", false},
      {"", false},
  };
  for (auto [url, want] : cases) EXPECT_EQ(is_allowed_debugger_url(url, 8080), want) << url;

  // A port beyond 16 bits is refused, not read modulo 65536.
  for (auto [url, port] : {std::pair{"ws://127.0.0.1:95536/x", 30000}, std::pair{"ws://127.0.0.1:65536/x", 0},
                           std::pair{"ws://127.0.0.1:0/x", 0}, std::pair{"ws://127.0.0.1:65535/x", 65535}})
    EXPECT_EQ(is_allowed_debugger_url(url, static_cast<std::uint16_t>(port)), port == 65535) << url;
}

TEST(DevToolsTargetList, AskedOnTheEndpointWithoutExtras) {
  FakeDevTools steam;
  DevToolsAt at(steam.base_url());
  EXPECT_EQ(debugger_url(), steam.page_url());
  // Looking up the URL costs one list request and must not open the page's WebSocket.
  EXPECT_EQ(steam.target_list_requests(), 1u);
  EXPECT_EQ(steam.websocket_connections(), 0u);

  // An error status with an array body is used as usual.
  steam.set_targets(R"([{"title":"SharedJSContext","webSocketDebuggerUrl":"{page}"}])", 500);
  EXPECT_EQ(debugger_url(), steam.page_url());
  steam.set_targets("[]");
  EXPECT_EQ(debugger_url(), std::nullopt);
  steam.set_targets(R"({"error":"no targets"})");
  EXPECT_EQ(debugger_url(), std::nullopt);
}

TEST(DevToolsTargetList, ForeignOrRemoteDebuggerUrlIsNotConnected) {
  FakeDevTools steam;
  DevToolsAt at(steam.base_url());
  // The four URLs fail for different reasons: a foreign address, the right address with another
  // port, the encrypted scheme and a foreign name. The fake puts its own port in place of {port},
  // so the first and last differ from an allowed URL in the host alone.
  for (const char* url : {"ws://192.0.2.7:{port}/devtools/page/SHARED", "ws://127.0.0.1:1/devtools/page/SHARED",
                          "wss://127.0.0.1:{port}/devtools/page/SHARED", "ws://evil.example:{port}/devtools/page/SHARED"}) {
    steam.set_targets(std::string(R"([{"title":"SharedJSContext","webSocketDebuggerUrl":")") + url + "\"}]");
    EXPECT_EQ(debugger_url(), std::nullopt) << url;
    // evaluate looks the URL up again by itself, so a refused URL ends it as not connected and not
    // as a script error.
    auto r = evaluate("1", SHORT);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().kind, Kind::NotConnected);
  }
  EXPECT_EQ(steam.websocket_connections(), 0u);

  // localhost and [::1] with the list's port are taken (the fake listens on
  // IPv4 only, so localhost reaches it through its first address).
  steam.set_targets(R"([{"title":"SharedJSContext","webSocketDebuggerUrl":"ws://localhost:{port}/devtools/page/SHARED"}])");
  steam.answer(7);
  // Runs with the default limits, because localhost may need more than one connection attempt.
  EXPECT_EQ(evaluate("7"), Json(7));
}

TEST(DevToolsTargetList, EndpointBaseMustBeLoopback) {
  // The base itself is checked before the list is requested. Besides foreign hosts and https, a
  // loopback address without a port is refused.
  for (const char* base : {"http://192.0.2.7:8080", "https://127.0.0.1:8080", "http://steam.example:8080",
                           "http://127.0.0.1", "not a url"}) {
    DevToolsAt at(base);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(debugger_url(), std::nullopt) << base;
    // An attempt to reach a foreign address could hang for much longer than this, so the short
    // time is part of the check.
    EXPECT_LT(elapsed_since(t0), 200ms) << base;  // refused without a connection attempt
  }
}

TEST(DevToolsTargetList, RefusedOrSilentEndpointGivesNothingWithinTheLimit) {
  {
    // The inner block ends this override before the next endpoint is set.
    DevToolsAt at(test::refused_base());
    EXPECT_EQ(debugger_url(), std::nullopt);
  }
  FakeDevTools steam;
  // The fake accepts the list request but does not answer it, so the limit is what ends the call.
  steam.hang_targets(true);
  DevToolsAt at(steam.base_url());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(debugger_url(SHORT), std::nullopt);
  const auto took = elapsed_since(t0);
  // The lower bound is 50 ms under the limit to allow for timer differences. It shows that the
  // call really waited and did not fail for another reason.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2s);
}

TEST(DevToolsEvaluate, SendsOneCompactRequestAndReadsTheValue) {
  FakeDevTools steam;
  DevToolsAt at(steam.base_url());
  steam.answer(Json{{"overview", {{"appId", 570}}}, {"items", Json::array()}});
  // Characters that are easy to damage on the way: quotes, a backslash sequence, backticks, a real
  // newline, a closing script tag and U+2028, which counts as a line end in some script contexts.
  const std::string expression = "(() => { return \"quoted\" + '\\n' + `x`; })()\n// </script>\u2028";
  auto r = evaluate(expression);
  ASSERT_TRUE(r) << code(r.error());
  EXPECT_EQ(*r, (Json{{"overview", {{"appId", 570}}}, {"items", Json::array()}}));

  ASSERT_EQ(steam.requests().size(), 1u);
  // The whole message is compared as text, so it must have no blanks between tokens and its keys
  // in exactly this order. awaitPromise makes the page wait for a promise's result, and
  // returnByValue brings back the data itself in place of a handle to it.
  EXPECT_EQ(steam.requests()[0], R"({"id":1,"method":"Runtime.evaluate","params":{"awaitPromise":true,"expression":)" +
                                     dump_json(Json(expression)) + R"(,"returnByValue":true}})");
  // The text after the fake has decoded it, which shows that the escaping can be undone without
  // loss.
  EXPECT_EQ(steam.expressions(), std::vector<std::string>{expression});

  // The standard handshake to the page's path: no sub-protocol, no
  // extensions, no user agent.
  ASSERT_EQ(steam.handshakes().size(), 1u);
  const auto hs = steam.handshakes()[0];
  EXPECT_EQ(hs.target, "/devtools/page/SHARED");
  for (const auto& [name, value] : hs.headers) {
    EXPECT_NE(name, "sec-websocket-protocol");
    EXPECT_NE(name, "sec-websocket-extensions");
    EXPECT_NE(name, "user-agent");
  }
  // A close message is sent, and the connection is not kept.
  ASSERT_TRUE(steam.wait_ended(1));
  EXPECT_EQ(steam.close_frames(), 1u);

  // Each evaluation has its own target-list request and connection.
  ASSERT_TRUE(evaluate("2"));
  EXPECT_EQ(steam.target_list_requests(), 2u);
  EXPECT_EQ(steam.websocket_connections(), 2u);
}

TEST(DevToolsEvaluate, RepliesAndMessagesAroundThem) {
  FakeDevTools steam;
  DevToolsAt at(steam.base_url());
  struct Case {
    const char* name;
    std::vector<WsStep> steps;
    // Holds either the value to be returned or the kind of error, so one table serves both
    // outcomes.
    std::expected<Json, Kind> want;
  };
  const Json value = Json{{"a", 1}};
  // A reply is a text message whose id is the integer 1; 1.0 and "1" do not count. In the first
  // case the real reply comes last, so taking an earlier message would give another value: the
  // binary {"id":1}, for one, would read as null. Text that is not JSON ends the exchange with a
  // script error even though a good reply follows it, while an exceptionDetails of null is treated
  // as absent.
  const std::vector<Case> cases = {
      {"skips other ids, no id, a fraction, non-objects and non-text frames",
       {WsStep::text(R"({"id":2,"result":{"result":{"value":"wrong"}}})"), WsStep::text(R"({"method":"Page.event"})"),
        WsStep::text(R"({"id":1.0,"result":{"result":{"value":"fraction"}}})"), WsStep::text("[1]"),
        WsStep::text("\"1\""), WsStep::text(R"({"id":"1"})"), WsStep::binary(R"({"id":1})"), WsStep::ping(),
        WsStep::reply(value)},
       value},
      {"reply without result is null", {WsStep::text(R"({"id":1})")}, Json(nullptr)},
      {"result not an object is null", {WsStep::text(R"({"id":1,"result":[1]})")}, Json(nullptr)},
      {"inner result without value is null", {WsStep::text(R"({"id":1,"result":{"result":{"type":"undefined"}}})")},
       Json(nullptr)},
      {"exceptionDetails null is no exception",
       {WsStep::text(R"({"id":1,"result":{"result":{"value":5},"exceptionDetails":null}})")}, Json(5)},
      {"exceptionDetails is a script error", {WsStep::exception("TypeError: x is undefined")},
       std::unexpected(Kind::Script)},
      {"a text message that is not JSON", {WsStep::text("{not json"), WsStep::reply(value)}, std::unexpected(Kind::Script)},
      {"JSON nested beyond the bound", {WsStep::text(std::string(100, '[') + std::string(100, ']'))},
       std::unexpected(Kind::Script)},
      {"closed before the reply", {WsStep::text(R"({"id":3})"), WsStep::close()}, std::unexpected(Kind::NotConnected)},
  };
  for (const auto& c : cases) {
    // The script refers to c and is valid for this round alone; the next round installs its own
    // before it evaluates.
    steam.on_evaluate([&](const Json&) { return c.steps; });
    auto r = evaluate("x");
    if (c.want) {
      ASSERT_TRUE(r) << c.name << ": " << code(r.error());
      EXPECT_EQ(*r, *c.want) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind, c.want.error()) << c.name;
    }
  }
}

TEST(DevToolsEvaluate, SilentPageOrHandshakeRefusedIsNotConnectedWithinTheLimit) {
  FakeDevTools steam;
  DevToolsAt at(steam.base_url());
  // The page accepts the request and then stays silent, with the connection open.
  steam.on_evaluate([](const Json&) { return std::vector<WsStep>{WsStep::hang()}; });
  auto t0 = std::chrono::steady_clock::now();
  auto r = evaluate("x", SHORT);
  auto took = elapsed_since(t0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::NotConnected);
  // As with the target list, the lower bound shows that the limit was used up, with 50 ms allowed
  // for timers.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2s);
  // The abandoned connection is dropped.
  EXPECT_TRUE(steam.wait_ended(1));

  // A page path that refuses the upgrade.
  steam.set_targets(R"([{"title":"SharedJSContext","webSocketDebuggerUrl":"ws://127.0.0.1:{port}/devtools/page/OTHER"}])");
  // This URL passes the loopback and port checks, so the failure comes from the handshake, which
  // the fake refuses on a path other than its page.
  r = evaluate("x", SHORT);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::NotConnected);

  // Nothing listening at all.
  DevToolsAt gone(test::refused_base());
  // The new override takes effect while the first is still in place, so this call finds no
  // listener although the fake is still running.
  r = evaluate("x", SHORT);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::NotConnected);
}

// A page that answers with a close frame and keeps the connection open
// ends the exchange at once, and never past its deadline.
TEST(DevToolsEvaluate, PageClosingWhileHoldingTheConnectionIsNotConnectedAtOnce) {
  FakeDevTools steam;
  DevToolsAt at(steam.base_url());
  steam.on_evaluate([](const Json&) { return std::vector<WsStep>{WsStep::close_and_hold()}; });
  const auto t0 = std::chrono::steady_clock::now();
  auto r = evaluate("x", SHORT);
  const auto took = elapsed_since(t0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::NotConnected);
  // Less than the 300 ms limit, so a call that ignored the close message and simply ran out of
  // time would fail here.
  EXPECT_LT(took, 250ms);
  EXPECT_TRUE(steam.wait_ended(1));
}

TEST(DevToolsEvaluate, ExchangeRefusesUrlsOutsideLoopback) {
  // One deadline shared by the six URLs, which is enough because each is to be refused before a
  // connection is tried.
  const auto deadline = std::chrono::steady_clock::now() + 300ms;
  for (const char* url : {"ws://192.0.2.7:80/x", "wss://127.0.0.1:80/x", "http://127.0.0.1:80/x", "ws://a@127.0.0.1:80/",
                          "ws://127.0.0.1:65616/x", "ws://127.0.0.1:80evil.example/x"}) {
    // Called directly, without the target list, so this shows that the exchange checks the URL
    // itself and does not rely on its caller. The port 65616 is 65536 + 80 and would turn into 80
    // if it were cut to 16 bits.
    auto r = runtime_evaluate(url, "1", deadline);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().kind, Kind::NotConnected) << url;
  }
}

// Checks the step between an evaluation and its users: the one object that reports a missing store
// becomes an error, and other values pass through unchanged, null included.
TEST(DevToolsStore, MissingStoreOnlyForMissingTrue) {
  // The member must be the boolean true. The number 1, the text "true" and the same object inside
  // an array do not count, while additional members make no difference.
  const std::pair<Json, bool> cases[] = {
      {Json{{"missing", true}}, true},
      {Json{{"missing", true}, {"other", 1}}, true},
      {Json{{"missing", false}}, false},
      {Json{{"missing", 1}}, false},
      {Json{{"missing", "true"}}, false},
      {Json(nullptr), false},
      {Json(true), false},
      {Json::array({Json{{"missing", true}}}), false},
  };
  for (const auto& [value, missing] : cases) {
    auto r = reject_missing_store(value);
    if (missing) {
      ASSERT_FALSE(r) << value;
      EXPECT_EQ(r.error().kind, Kind::StoreMissing);
    } else {
      ASSERT_TRUE(r) << value;
      EXPECT_EQ(*r, value);
    }
  }
}

TEST(DevToolsStore, ExpressionWrapsTheBody) {
  const std::string e = store_expression("return 1;");
  EXPECT_EQ(e, "(() => { const store = " + std::string(FIND_DOWNLOADS_STORE) +
                   "; if (!store) return { missing: true }; const clientId = store.CurrentViewingRemoteClientID ?? "
                   "'0'; return 1; })()");
}
