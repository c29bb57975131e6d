/*
 * Plays the DevTools endpoint of a Steam client on a free loopback port: GET /json returns a list
 * of targets, and a WebSocket on one page path takes an evaluation request and answers it with
 * scripted steps. One background thread runs the io_context, where the accept loop starts a
 * coroutine for each connection. The test thread sets the script and the target list and reads
 * back what was recorded; the mutex guards what both sides share. The answers use a fixed request
 * id of 1.
 */
#include "support/fake_devtools.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/ascii.hpp"

namespace qm::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Errors arrive as the first element of a tuple instead of as exceptions, so a dropped connection
// is handled by a check after the co_await.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view PAGE_PATH = "/devtools/page/SHARED";

// {port} and {page} are filled in for each request, since the port is known only once the socket
// is bound. A1 and SHARED have the same type and url, so a client cannot pick the right one by
// those alone.
constexpr std::string_view DEFAULT_TARGETS = R"([
 {"description":"","devtoolsFrontendUrl":"/devtools/inspector.html","id":"A1","title":"Steam","type":"page",
  "url":"https://steamloopback.host/index.html","webSocketDebuggerUrl":"ws://127.0.0.1:{port}/devtools/page/A1"},
 {"description":"","id":"SHARED","title":"SharedJSContext","type":"page",
  "url":"https://steamloopback.host/index.html","webSocketDebuggerUrl":"{page}"},
 {"description":"","id":"B2","title":"Friends List","type":"page","url":"about:blank",
  "webSocketDebuggerUrl":"ws://127.0.0.1:{port}/devtools/page/B2"}
])";

// True once a close frame from the peer has been read (its answer may have
// failed, as a client that drops the connection right after its close
// frame makes it fail).
template <class Stream>
bool got_close(const Stream& ws) {
  return ws.reason().code != websocket::close_code::none;
}

void replace_all(std::string& s, std::string_view what, std::string_view with) {
  // The search resumes behind the inserted text, so a replacement that contains the pattern is not
  // replaced again. The pattern must not be empty: it would match at every step and the loop would
  // not end.
  for (std::size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
    s.replace(pos, what.size(), with);
}

}  // namespace

// Wraps a plain value in the shape of a Runtime.evaluate reply, where the outer result belongs to
// the protocol and the inner one describes the value. Null is a special case there: type "object"
// with subtype "null".
WsStep WsStep::reply(const Json& value) {
  Json result = Json::object();
  if (value.is_null()) {
    result["type"] = "object";
    result["subtype"] = "null";
    result["value"] = nullptr;
  } else {
    // Whatever is not an object, array, string or boolean falls through to "number".
    result["type"] = value.is_object() || value.is_array() ? "object" : value.is_string() ? "string"
                     : value.is_boolean()                  ? "boolean"
                                                           : "number";
    result["value"] = value;
  }
  Json reply = Json::object();
  reply["id"] = 1;
  reply["result"] = Json{{"result", result}};
  return text(dump_json(reply));
}

// A script that throws is still a successful protocol call, so the error travels inside result and
// not as a protocol error. The message appears twice, in the inner result and in exceptionDetails.
WsStep WsStep::exception(std::string message) {
  Json details = Json::object();
  details["exceptionId"] = 1;
  details["text"] = "Uncaught";
  details["lineNumber"] = 0;
  details["columnNumber"] = 10;
  details["exception"] = Json{{"type", "object"}, {"subtype", "error"}, {"description", message}};
  Json reply = Json::object();
  reply["id"] = 1;
  reply["result"] = Json{{"result", Json{{"type", "object"}, {"subtype", "error"}, {"description", message}}},
                         {"exceptionDetails", details}};
  return text(dump_json(reply));
}

struct FakeDevTools::Impl {
  // The recorded state comes first: it is destroyed last, after the context
  // has destroyed the connections still open (which write to it).
  mutable std::mutex m;
  mutable std::condition_variable cv;
  std::string targets{DEFAULT_TARGETS};
  int targets_status = 200;
  bool hang_targets = false;
  // Until a test sets a script, an evaluation is answered with null.
  EvaluateScript script = [](const Json&) { return std::vector<WsStep>{WsStep::reply(nullptr)}; };
  std::size_t target_requests = 0;
  std::size_t ws_connections = 0;
  std::size_t close_frames = 0;
  std::size_t ended = 0;
  std::vector<std::string> requests;
  std::vector<Handshake> handshakes;

  // Just one thread runs this context, so connections never run at the same moment; the lock is
  // there for the calls made from the test's side.
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  // Set before the server thread starts and not changed afterwards, so it is read without the
  // lock.
  std::uint16_t port = 0;
  std::thread thread;

  std::string page_url() const { return "ws://127.0.0.1:" + std::to_string(port) + std::string(PAGE_PATH); }

  // Waits until the peer goes away (its read fails) or the server stops.
  static asio::awaitable<void> wait_for_peer_to_leave(tcp::socket& socket) {
    // What the peer sends is read and thrown away; only the failing read matters.
    char byte;
    for (;;) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(&byte, 1), kAwait);
      if (ec) co_return;
    }
  }

  asio::awaitable<void> serve_targets(beast::tcp_stream& stream, const bhttp::request<bhttp::string_body>& req) {
    std::string body;
    int status = 200;
    bool hang = false;
    {
      // The settings are copied and the lock is released before any co_await, as a lock held
      // across a suspension would block the test thread. The request is counted even when its
      // answer is going to hang.
      std::lock_guard l(m);
      ++target_requests;
      body = targets;
      status = targets_status;
      hang = hang_targets;
    }
    if (hang) {
      co_await wait_for_peer_to_leave(stream.socket());
      co_return;
    }
    replace_all(body, "{page}", page_url());
    replace_all(body, "{port}", std::to_string(port));
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(status), req.version()};
    res.set(bhttp::field::content_type, "application/json; charset=UTF-8");
    res.keep_alive(false);
    res.body() = std::move(body);
    // Sets the content length from the body, so it has to come after the body is assigned.
    res.prepare_payload();
    co_await bhttp::async_write(stream, res, kAwait);
    beast::error_code ignored;
    // Closes only the sending side, so the client reads the full body and then the end of the
    // stream.
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  asio::awaitable<void> serve_page(beast::tcp_stream stream, bhttp::request<bhttp::string_body> req) {
    Handshake hs;
    hs.target = std::string(req.target());
    // Header names are stored in lower case, so a test can look them up however the client spelled
    // them.
    for (const auto& f : req) hs.headers.emplace_back(ascii::to_lower(std::string(f.name_string())), std::string(f.value()));
    websocket::stream<beast::tcp_stream> ws(std::move(stream));
    // The upgrade request was already read by serve, so it is passed in instead of being read
    // again. A handshake that fails is neither counted nor recorded.
    auto [aec] = co_await ws.async_accept(req, kAwait);
    if (aec) co_return;
    {
      std::lock_guard l(m);
      ++ws_connections;
      handshakes.push_back(std::move(hs));
    }
    // Counts the end of an accepted connection on every way out, including when the context
    // destroys a suspended coroutine. Its destructor takes the mutex, so the locks in this
    // coroutine sit in inner blocks that close before a co_return; one still held would deadlock.
    // It is declared after ws, so the count rises just before the socket closes.
    struct Ended {
      Impl* self;
      ~Ended() {
        std::lock_guard l(self->m);
        ++self->ended;
        self->cv.notify_all();
      }
    } ended_guard{this};

    beast::flat_buffer buffer;
    auto [rec, rn] = co_await ws.async_read(buffer, kAwait);
    if (rec) {
      // The client may leave without asking anything; this tells an orderly close from a dropped
      // connection.
      if (got_close(ws)) {
        std::lock_guard l(m);
        ++close_frames;
      }
      co_return;
    }
    const std::string text = beast::buffers_to_string(buffer.data());
    EvaluateScript run;
    {
      std::lock_guard l(m);
      requests.push_back(text);
      // The script is copied and run outside the lock, so it may call the server's own getters,
      // and replacing it does not affect a connection already answering.
      run = script;
    }
    // Text that is not JSON reaches the script as null, while requests keeps the raw text.
    auto request = parse_json(text).value_or(Json(nullptr));
    for (const auto& step : run(request)) {
      switch (step.kind) {
        case WsStep::Kind::Text:
        case WsStep::Kind::Binary: {
          // The message type stays set on the stream, so it is chosen anew for each step.
          ws.text(step.kind == WsStep::Kind::Text);
          auto [wec, wn] = co_await ws.async_write(asio::buffer(step.payload), kAwait);
          if (wec) co_return;
          break;
        }
        case WsStep::Kind::Ping: {
          auto [pec] = co_await ws.async_ping({}, kAwait);
          if (pec) co_return;
          break;
        }
        case WsStep::Kind::Close: {
          // Sends the close frame; the connection ends when the client
          // answers or drops it.
          co_await ws.async_close(websocket::close_code::normal, kAwait);
          // No close frame is counted here, even if the client answered with one. The count covers
          // the wait for the request, the Hang step and the wait after the script.
          co_return;
        }
        case WsStep::Kind::CloseAndHold: {
          // An unmasked close frame with status 1000, straight onto the socket.
          const unsigned char frame[] = {0x88, 0x02, 0x03, 0xE8};
          // Writing below the WebSocket layer leaves ws unaware of the close, so the connection
          // stays open until the client drops it. In the frame, 0x88 is a final close frame, 0x02
          // the payload length, and 0x03E8 is 1000.
          auto [wec, wn] = co_await asio::async_write(beast::get_lowest_layer(ws).socket(), asio::buffer(frame), kAwait);
          if (wec) co_return;
          co_await wait_for_peer_to_leave(beast::get_lowest_layer(ws).socket());
          co_return;
        }
        case WsStep::Kind::Hang: {
          // Nothing is sent; the step lasts until one read completes, by a message, a close or a
          // dropped connection.
          beast::flat_buffer ignored;
          (void)co_await ws.async_read(ignored, kAwait);
          if (got_close(ws)) {
            std::lock_guard l(m);
            ++close_frames;
          }
          co_return;
        }
      }
    }
    // What the client does next: a close frame, or dropping the connection.
    for (;;) {
      beast::flat_buffer rest;
      auto [ec, n] = co_await ws.async_read(rest, kAwait);
      // Further messages are discarded unanswered, so a connection serves a single evaluation.
      if (!ec) continue;
      if (got_close(ws)) {
        std::lock_guard l(m);
        ++close_frames;
      }
      co_return;
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> req;
    auto [ec, n] = co_await bhttp::async_read(stream, buffer, req, kAwait);
    if (ec) co_return;
    if (websocket::is_upgrade(req)) {
      // The stream is moved into the page coroutine, which owns the connection from here on.
      if (req.target() == PAGE_PATH) co_await serve_page(std::move(stream), std::move(req));
      co_return;  // other pages take no evaluations: the handshake is refused by closing
    }
    if (req.method() == bhttp::verb::get && req.target() == "/json") {
      co_await serve_targets(stream, req);
      co_return;
    }
    bhttp::response<bhttp::string_body> res{bhttp::status::not_found, req.version()};
    res.keep_alive(false);
    res.body() = "not found";
    res.prepare_payload();
    co_await bhttp::async_write(stream, res, kAwait);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kAwait);
      if (ec) co_return;
      // Detached, so a connection that hangs does not keep the loop from accepting the next one.
      asio::co_spawn(ioc, serve(std::move(socket)), asio::detached);
    }
  }
};

FakeDevTools::FakeDevTools() : impl_(std::make_shared<Impl>()) {
  auto& i = *impl_;
  // Port 0 lets the system choose a free port, so servers running side by side do not collide; the
  // real number is read back after the bind.
  tcp::endpoint ep(asio::ip::address_v4::loopback(), 0);
  i.acceptor.open(ep.protocol());
  i.acceptor.set_option(tcp::acceptor::reuse_address(true));
  i.acceptor.bind(ep);
  i.acceptor.listen();
  i.port = i.acceptor.local_endpoint().port();
  // Queued before the thread starts, because run() returns at once when it has no work.
  asio::co_spawn(i.ioc, i.accept_loop(), asio::detached);
  i.thread = std::thread([&i] { i.ioc.run(); });
}

FakeDevTools::~FakeDevTools() {
  // Stopping leaves the coroutines suspended where they are. The join must follow before Impl goes
  // away, as the thread is still using its context; the suspended coroutines are destroyed with
  // that context.
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t FakeDevTools::port() const { return impl_->port; }
std::string FakeDevTools::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
std::string FakeDevTools::page_url() const { return impl_->page_url(); }

void FakeDevTools::set_targets(std::string body, int status) {
  std::lock_guard l(impl_->m);
  // Takes effect with the next request for the list. The placeholders are replaced in a custom
  // body too.
  impl_->targets = std::move(body);
  impl_->targets_status = status;
}

void FakeDevTools::hang_targets(bool on) {
  std::lock_guard l(impl_->m);
  // The flag is read when a request arrives, so clearing it does not release one that already
  // hangs.
  impl_->hang_targets = on;
}

void FakeDevTools::on_evaluate(EvaluateScript script) {
  std::lock_guard l(impl_->m);
  impl_->script = std::move(script);
}

void FakeDevTools::answer(Json value) {
  // The value is kept in the script and sent for every evaluation until another script is set.
  on_evaluate([value = std::move(value)](const Json&) { return std::vector<WsStep>{WsStep::reply(value)}; });
}

std::size_t FakeDevTools::target_list_requests() const {
  std::lock_guard l(impl_->m);
  return impl_->target_requests;
}

std::size_t FakeDevTools::websocket_connections() const {
  std::lock_guard l(impl_->m);
  return impl_->ws_connections;
}

std::vector<std::string> FakeDevTools::requests() const {
  std::lock_guard l(impl_->m);
  return impl_->requests;
}

std::vector<std::string> FakeDevTools::expressions() const {
  std::vector<std::string> out;
  // Works on a copy, so parsing happens without the lock. Requests that are not JSON or have no
  // expression string are skipped, so the result can be shorter than requests().
  for (const auto& r : requests()) {
    auto j = parse_json(r);
    if (j && j->is_object() && j->contains("params") && (*j)["params"].is_object() &&
        (*j)["params"].contains("expression") && (*j)["params"]["expression"].is_string())
      out.push_back((*j)["params"]["expression"].get<std::string>());
  }
  return out;
}

std::vector<FakeDevTools::Handshake> FakeDevTools::handshakes() const {
  std::lock_guard l(impl_->m);
  return impl_->handshakes;
}

std::size_t FakeDevTools::close_frames() const {
  std::lock_guard l(impl_->m);
  return impl_->close_frames;
}

std::size_t FakeDevTools::ended_connections() const {
  std::lock_guard l(impl_->m);
  return impl_->ended;
}

bool FakeDevTools::wait_ended(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock l(impl_->m);
  // The number is a total since the server started, not since this call: with two connections
  // already ended, waiting for 2 returns true at once. On a timeout the answer is false.
  return impl_->cv.wait_for(l, timeout, [&] { return impl_->ended >= n; });
}

}  // namespace qm::test
