#pragma once
// A stand-in for the Steam client's browser debugging endpoint: a real HTTP
// and WebSocket server (Boost.Beast) on 127.0.0.1 and a free port, in the
// test process. GET "/json" answers the target list; a WebSocket upgrade on
// the page path reads the client's `Runtime.evaluate` request and answers it
// with scripted steps (a reply, other messages first, a close, nothing at
// all). Everything received is recorded.
//
//   qm::test::FakeDevTools steam;
//   steam.answer(Json{{"overview", ...}, {"items", Json::array()}});
//   ... point endpoints' steam_devtools at steam.base_url() ...
//   EXPECT_EQ(steam.requests().size(), 1u);
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace qm::test {

// One thing the page does on the WebSocket after reading a request.
struct WsStep {
  enum class Kind { Text, Binary, Ping, Close, CloseAndHold, Hang };
  Kind kind = Kind::Text;
  std::string payload;

  static WsStep text(std::string s) { return {Kind::Text, std::move(s)}; }
  static WsStep binary(std::string s) { return {Kind::Binary, std::move(s)}; }
  static WsStep ping() { return {Kind::Ping, {}}; }
  // Closes the connection with a close frame (status 1000).
  static WsStep close() { return {Kind::Close, {}}; }
  // Writes a close frame (status 1000) and then keeps the TCP connection
  // open, reading nothing, until the client drops it.
  static WsStep close_and_hold() { return {Kind::CloseAndHold, {}}; }
  // Sends nothing more until the client goes away or the server stops.
  static WsStep hang() { return {Kind::Hang, {}}; }
  // The reply a Chrome page gives to request id 1 for a value.
  static WsStep reply(const Json& value);
  // The reply for an expression that threw.
  static WsStep exception(std::string message);
};

// What the page does with one `Runtime.evaluate` request (the parsed JSON
// the client sent).
using EvaluateScript = std::function<std::vector<WsStep>(const Json& request)>;

class FakeDevTools {
 public:
  FakeDevTools();
  ~FakeDevTools();  // stops the server; open connections are dropped
  FakeDevTools(const FakeDevTools&) = delete;
  FakeDevTools& operator=(const FakeDevTools&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT"
  std::string base_url() const;
  // "ws://127.0.0.1:PORT/devtools/page/SHARED" (the page that takes evaluations)
  std::string page_url() const;

  // The target-list body and status. In the body, "{page}" stands for
  // page_url() and "{port}" for port(). By default a list of three targets
  // whose second is "SharedJSContext" at "{page}".
  void set_targets(std::string body, int status = 200);
  // The target list is never answered (the request waits until the client
  // gives up).
  void hang_targets(bool on);

  // How evaluations are answered (by default: WsStep::reply(null)).
  void on_evaluate(EvaluateScript script);
  // Every evaluation answered with `value`.
  void answer(Json value);

  struct Handshake {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  };

  std::size_t target_list_requests() const;
  std::size_t websocket_connections() const;
  // Requests read on WebSocket connections, as sent (text), in order.
  std::vector<std::string> requests() const;
  // Expressions of the requests, in order.
  std::vector<std::string> expressions() const;
  std::vector<Handshake> handshakes() const;
  // Close frames received from clients, and the WebSocket connections that
  // have ended (either side).
  std::size_t close_frames() const;
  std::size_t ended_connections() const;
  // Waits (bounded) until `n` WebSocket connections have ended.
  bool wait_ended(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace qm::test
