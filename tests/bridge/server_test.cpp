// The bridge's server with the real dispatcher behind the real access check,
// reached by a real client over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bridge/bridge_shell.hpp"
#include "bridge/client.hpp"
#include "bridge/server.hpp"
#include "bridge/test_endpoints.hpp"
#include "commands/dispatcher.hpp"
#include "config/config.hpp"
#include "support/temp_dir.hpp"
#include "support/eventually.hpp"

using namespace qm;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using namespace std::chrono_literals;

namespace {

// Member order matters. `calls` is given the shell, the context and the app, so they are declared
// before it; the server comes last and is therefore destroyed first, while the things it works
// with still exist.
struct BridgeFixture : ::testing::Test {
  test::TempDir dir;
  config::Context context = *config::build_context();
  bridge::BridgeShell shell{dir.path(), {"quillmarsh-bridge"}};
  AppHandle app{shell};
  shell::PageCalls calls{shell, context, &app, commands::handle_page_call};
  std::unique_ptr<bridge::Server> server;

  BridgeFixture() {
    auto s = bridge::Server::start(calls, {0, dir.path(), context.config.security.asset_scope, {}});
    EXPECT_TRUE(s.has_value());
    server = std::move(*s);
    // Joins the two halves: what the app emits through the shell is pushed to the server's event
    // sockets. The sink holds `this`, so it must not outlive the fixture.
    shell.set_event_sink([this](std::string_view e, const Json& p) { server->push_event(e, p); });
  }
  // The destructor body runs before the members go. Without this the shell, which outlives the
  // server, would keep a sink that calls into a destroyed one.
  ~BridgeFixture() override { shell.set_event_sink({}); }

  // The body is sent as given, so tests can send malformed calls as well. The headers are taken by
  // value because one is added.
  test::HttpAnswer invoke(const std::string& body, std::vector<std::pair<std::string, std::string>> headers) {
    headers.emplace_back("Content-Type", "application/json");
    return test::http_request(server->port(), http::verb::post, "/__qm/invoke", headers, body);
  }
  std::pair<std::string, std::string> bearer() const { return {"Authorization", "Bearer " + server->token()}; }
};

TEST_F(BridgeFixture, CallsNeedTheTokenAndTheServersOwnNames) {
  const std::string ping = R"({"cmd":"ping","args":{}})";
  const std::string own_origin = server->origin();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status;
  };
  // The codes tell the causes apart: 401 for a missing or wrong token, 403 for a foreign origin
  // even with the right token, 400 for a call without `cmd`. The last row shows that sending an
  // Origin header is not itself a reason to refuse.
  const std::vector<Case> cases = {
      {"no token", {}, ping, 401},
      {"wrong token", {{"Authorization", "Bearer " + std::string(64, '0')}}, ping, 401},
      {"token without scheme", {{"Authorization", server->token()}}, ping, 401},
      {"foreign origin", {bearer(), {"Origin", "http://evil.example"}}, ping, 403},
      {"malformed call", {bearer()}, R"({"args":{}})", 400},
      {"own origin", {bearer(), {"Origin", own_origin}}, ping, 200},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke(c.body, c.headers).status, c.status) << c.name;

  auto answer = invoke(ping, {bearer()});
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_EQ(answer.outcome, "resolved");
  // The count of events sent so far; nothing has been emitted in this fixture yet.
  EXPECT_EQ(answer.events, "0");
  EXPECT_EQ(*parse_json(answer.body), (Json{{"version", "0.6.0"}, {"name", "Quillmarsh"}}));

  // A name other than the server's own (as a rebound DNS name would send).
  auto rebound = test::http_request(server->port(), http::verb::post, "/__qm/invoke", {bearer()}, ping,
                                    "attacker.example:" + std::to_string(server->port()));
  EXPECT_EQ(rebound.status, 403);
}

TEST_F(BridgeFixture, ShellFacilitiesGoThroughTheAccessCheck) {
  auto refused = invoke(R"({"cmd":"plugin:window|close","args":{"label":"main"}})", {bearer()});
  // The HTTP status covers only the delivery of the call. A command that is refused still answers
  // 200 and carries its refusal in the outcome header and the body.
  ASSERT_EQ(refused.status, 200);
  EXPECT_EQ(refused.outcome, "rejected");
  EXPECT_NE(parse_json(refused.body)->get<std::string>().find("not allowed"), std::string::npos);

  // Same plugin and same label as the refused call, so the decision is made per command and not
  // for the window plugin as a whole.
  auto allowed = invoke(R"({"cmd":"plugin:window|is_visible","args":{"label":"main"}})", {bearer()});
  EXPECT_EQ(allowed.outcome, "resolved");
  EXPECT_EQ(allowed.body, "false");

  auto unknown = invoke(R"({"cmd":"no_such_command","args":{}})", {bearer()});
  EXPECT_EQ(unknown.outcome, "rejected");
  EXPECT_EQ(*parse_json(unknown.body), "Command no_such_command not found");
}

TEST_F(BridgeFixture, EventsReachAConnectedPage) {
  namespace net = boost::asio;
  net::io_context ioc;
  websocket::stream<boost::beast::tcp_stream> ws(ioc);
  boost::beast::get_lowest_layer(ws).connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
  ws.handshake("127.0.0.1:" + std::to_string(server->port()), "/__qm/events?token=" + server->token());
  // The client's handshake can return before the server has counted the socket, so the count is
  // polled. Emitting too early would put the event in the greeting's number instead of on the
  // socket.
  test::eventually([&] { return server->event_clients() > 0; }, 1s, 10ms);
  ASSERT_EQ(server->event_clients(), 1u);

  app.emit("account-changed", Json{{"signed_in", true}});
  // Reads one message and blocks until it comes. Text that does not parse turns into null, which
  // fails the comparison instead of throwing.
  auto next = [&] {
    boost::beast::flat_buffer buf;
    ws.read(buf);
    return parse_json(boost::beast::buffers_to_string(buf.data())).value_or(Json());
  };
  // An event sent before the socket opened is counted in its greeting only.
  EXPECT_EQ(next(), (Json{{"seq", 0}}));
  // The event sent after connecting takes the next number, 1, after the greeting's 0.
  EXPECT_EQ(next(), (Json{{"seq", 1}, {"event", "account-changed"}, {"payload", {{"signed_in", true}}}}));
}

TEST_F(BridgeFixture, EventSocketNeedsTheToken) {
  namespace net = boost::asio;
  net::io_context ioc;
  websocket::stream<boost::beast::tcp_stream> ws(ioc);
  boost::beast::get_lowest_layer(ws).connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
  boost::beast::error_code ec;
  // With an error_code the refused upgrade is reported in `ec`; the overload without one would
  // throw and end the test.
  ws.handshake("127.0.0.1:" + std::to_string(server->port()), "/__qm/events?token=nope", ec);
  EXPECT_TRUE(ec);
  EXPECT_EQ(server->event_clients(), 0u);
}

TEST_F(BridgeFixture, ServesThePageWithItsPolicyAndOnlyScopedFiles) {
  auto page = test::http_request(server->port(), http::verb::get, "/", {});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_EQ(page.csp, config::CONTENT_SECURITY_POLICY);
  // An unknown path gives 404 and not the page itself.
  EXPECT_EQ(test::http_request(server->port(), http::verb::get, "/missing.js", {}).status, 404);
  // The page names the application's icon, which is served.
  EXPECT_NE(page.body.find(R"(<link rel="icon" type="image/svg+xml" href="/icon.svg" />)"), std::string::npos);
  auto svg = test::http_request(server->port(), http::verb::get, "/icon.svg", {});
  EXPECT_EQ(svg.status, 200);
  EXPECT_EQ(svg.content_type, "image/svg+xml");
  auto png = test::http_request(server->port(), http::verb::get, "/icons/quillmarsh-32.png", {});
  EXPECT_EQ(png.status, 200);
  EXPECT_EQ(png.content_type, "image/png");

  std::filesystem::create_directories(dir.path() / "backgrounds");
  // The content starts with the PNG signature, which matters here: fake.png below has an accepted
  // name but no such start, and is refused.
  test::write_file(dir.path() / "backgrounds" / "bg.png", "\x89PNG\r\n\x1a\nxxxx");
  // Lies in the data folder but outside `backgrounds`, to show that the scope is narrower than the
  // folder given to the server.
  test::write_file(dir.path() / "secret.txt", "no");
  // Turns each slash into %2F so that an absolute path travels as a single URL segment: "/tmp/a"
  // becomes "%2Ftmp%2Fa". Other characters pass unchanged, so the paths used here must not need
  // escaping themselves.
  auto encoded = [](const std::filesystem::path& p) {
    std::string out;
    for (char c : p.string()) out += (c == '/') ? std::string("%2F") : std::string(1, c);
    return out;
  };
  auto image = test::http_request(server->port(), http::verb::get,
                                 "/__qm/asset/" + encoded(dir.path() / "backgrounds" / "bg.png"), {});
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.content_type, "image/png");
  // Only images of the accepted kinds leave the backgrounds folder: a page on
  // the app's own origin, or any other file, is not served.
  test::write_file(dir.path() / "backgrounds" / "page.html", "<script>alert(1)</script>");
  test::write_file(dir.path() / "backgrounds" / "fake.png", "<html><script>alert(1)</script>");
  test::write_file(dir.path() / "backgrounds" / "anim.gif", "GIF89a....");
  // SVG can carry script, so it is refused as a background although the application's own
  // /icon.svg is served above.
  test::write_file(dir.path() / "backgrounds" / "pic.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  for (const char* name : {"page.html", "fake.png", "anim.gif", "pic.svg"})
    EXPECT_EQ(test::http_request(server->port(), http::verb::get,
                                 "/__qm/asset/" + encoded(dir.path() / "backgrounds" / name), {})
                  .status,
              404)
        << name;
  // The answer is 404, the same as for a file that does not exist, so the status does not reveal
  // that this one does.
  EXPECT_EQ(
      test::http_request(server->port(), http::verb::get, "/__qm/asset/" + encoded(dir.path() / "secret.txt"), {}).status,
      404);
}

// The transport itself, behind a stand-in dispatcher: answers of every size
// and escape, rejections, and events numbered so that the page can hand a
// call's events on before the call settles.
struct TransportFixture : ::testing::Test {
  test::TempDir dir;
  config::Context context = *config::build_context();
  bridge::BridgeShell shell{dir.path(), {"quillmarsh-bridge"}};
  AppHandle app{shell};
  std::string escapes;
  // Sends page calls to answer() below instead of the real dispatcher. It holds `this`, so the
  // fixture has to outlive the calls.
  shell::PageCalls calls{shell, context, &app, [this](commands::Invoke inv) { answer(std::move(inv)); }};
  std::unique_ptr<bridge::Server> server;

  TransportFixture() {
    // Adds all 32 control characters, the zero byte included; std::string keeps it where a C
    // string would end.
    for (int c = 0; c < 0x20; ++c) escapes += static_cast<char>(c);
    // Adds the quote and backslash that JSON must escape, the slash that it may, and UTF-8
    // sequences of two, three and four bytes.
    escapes += "\"/\\\x7f\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9\xf0\x9f\x98\x80";
    server = std::move(*bridge::Server::start(calls, {0, dir.path(), {}, {}}));
    shell.set_event_sink([this](std::string_view e, const Json& p) { server->push_event(e, p); });
  }
  ~TransportFixture() override { shell.set_event_sink({}); }

  // Picks the reply by command name. A name without a branch leaves its responder unsettled, so a
  // new test command needs a branch that resolves or rejects.
  void answer(commands::Invoke inv) {
    const std::string& c = inv.command;
    if (c == "empty") inv.responder.resolve("");
    if (c == "mega") inv.responder.resolve(std::string(1u << 20, 'x'));
    if (c == "escapes") inv.responder.resolve(escapes);
    // Hands over finished JSON text, unlike the strings above, which still have to be encoded.
    if (c == "big") inv.responder.resolve(raw_json(big()));
    if (c == "fails") inv.responder.reject("db_error");
    if (c == "emits") {
      // Both events go out before the call resolves, so the answer's event number has to include
      // them.
      app.emit("updater://download-progress", Json{{"step", 1}});
      app.emit("updater://download-progress", Json{{"step", 2}});
      inv.responder.resolve(nullptr);
    }
  }
  static std::string big() {
    std::string text = "[";
    for (int i = 0; text.size() < (30u << 20); ++i) {
      // No comma before the first element: the text starts [{"app_id":0,...},{"app_id":1,...}.
      if (i) text += ',';
      text += R"({"app_id":)" + std::to_string(i) + R"(,"name":"Game \"quoted\" \u0001 é"})";
    }
    return text + "]";
  }
  test::HttpAnswer call(std::string_view cmd) {
    return test::http_request(server->port(), http::verb::post, "/__qm/invoke",
                              {{"Authorization", "Bearer " + server->token()}, {"Content-Type", "application/json"}},
                              R"({"cmd":")" + std::string(cmd) + R"(","args":{}})");
  }
};

TEST_F(TransportFixture, AnswersOfEverySizeAndEscapeArriveAsWritten) {
  const struct {
    const char* cmd;
    Json value;
  } cases[] = {{"empty", ""}, {"mega", std::string(1u << 20, 'x')}, {"escapes", escapes}};
  for (const auto& c : cases) {
    auto a = call(c.cmd);
    EXPECT_EQ(a.status, 200) << c.cmd;
    EXPECT_EQ(a.outcome, "resolved") << c.cmd;
    // Compares parsed values, because one string may be escaped in several valid ways.
    EXPECT_EQ(parse_json(a.body), c.value) << c.cmd;
  }
  auto big_answer = call("big");
  EXPECT_EQ(big_answer.outcome, "resolved");
  EXPECT_EQ(big_answer.body, big());  // the raw text, byte for byte

  auto failed = call("fails");
  EXPECT_EQ(failed.outcome, "rejected");
  // A rejection travels like an answer, as a JSON value with its quotes; only the outcome header
  // differs.
  EXPECT_EQ(failed.body, R"("db_error")");
}

TEST_F(TransportFixture, AnAnswerNamesTheEventsSentBeforeIt) {
  namespace net = boost::asio;
  net::io_context ioc;
  websocket::stream<boost::beast::tcp_stream> ws(ioc);
  boost::beast::get_lowest_layer(ws).connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
  app.emit("account-changed", nullptr);  // before the socket: counted, not received
  ws.handshake("127.0.0.1:" + std::to_string(server->port()), "/__qm/events?token=" + server->token());
  auto next = [&] {
    boost::beast::flat_buffer buf;
    ws.read(buf);
    return parse_json(boost::beast::buffers_to_string(buf.data())).value_or(Json());
  };
  // The greeting carries the number of events sent so far, here the one emitted before the
  // handshake.
  EXPECT_EQ(next(), (Json{{"seq", 1}}));
  auto a = call("emits");
  // One event before the socket and two during the call make 3. A page that has received number 3
  // knows it has every event sent before this answer.
  EXPECT_EQ(a.events, "3");
  // Read only after the call returned: the messages wait on the socket, and their numbers give the
  // order, not the time of reading.
  EXPECT_EQ(next(), (Json{{"seq", 2}, {"event", "updater://download-progress"}, {"payload", {{"step", 1}}}}));
  EXPECT_EQ(next(), (Json{{"seq", 3}, {"event", "updater://download-progress"}, {"payload", {{"step", 2}}}}));
}

TEST(TestEndpoints, OnlyHttpsOrLoopbackHttp) {
  auto ok = bridge::endpoints_from_json(
      R"({"steam_api":"http://127.0.0.1:4000/","steam_store":"https://store.example","hestmoor_api":"http://localhost:9"})");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  // The trailing slash is dropped, so paths that begin with a slash can be appended directly.
  EXPECT_EQ(ok->steam_api, "http://127.0.0.1:4000");
  EXPECT_EQ(ok->steam_store, "https://store.example");
  EXPECT_EQ(ok->hestmoor_api, "http://localhost:9");
  // A key left out of the JSON keeps its default.
  EXPECT_EQ(ok->steam_community, endpoints::Endpoints{}.steam_community);

  // Each entry breaks one rule: plain http to another host, a file or ftp scheme (even on
  // loopback), an unknown key, a value that is no string, a top level that is no object, text that
  // is no JSON, and a user name in the address.
  for (const char* bad : {R"({"steam_api":"http://api.example"})", R"({"steam_api":"file:///etc"})",
                          R"({"steam_api":"ftp://127.0.0.1"})", R"({"nonsense":"https://x.example"})",
                          R"({"steam_api":42})", R"(["https://x.example"])", "not json",
                          R"({"steam_api":"https://user@x.example"})"})
    EXPECT_FALSE(bridge::endpoints_from_json(bad).has_value()) << bad;
}

}  // namespace
