/*
 * Serves the embedded page, asset files, page calls and an event stream on 127.0.0.1. start()
 * binds the port, then two threads run one io_context. Each accepted connection becomes an
 * HttpSession that reads a request, checks Host and Origin, routes by path, and reads again once
 * the reply is written. A WebSocket upgrade on the events path moves the socket into an
 * EventSession, which joins the set in Impl after its handshake. push() numbers an event and hands
 * it to that set under sessions_mutex, which also guards the counter.
 */
#include "bridge/server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "assets/assets.hpp"
#include "config/asset_scope.hpp"
#include "config/config.hpp"
#include "core/uuid.hpp"

namespace qm::bridge {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view EVENTS_PATH = "/__qm/events";
constexpr std::string_view ASSET_ROUTE = "/__qm/asset/";
// 4 MiB (4 * 1,048,576 bytes). A longer request body fails the read, so the connection is closed
// without a reply.
constexpr std::size_t MAX_BODY = 4u << 20;
constexpr auto READ_TIMEOUT = std::chrono::seconds(60);

// The length check comes first because CRYPTO_memcmp reads the same count from both sides; its
// running time does not depend on where the bytes differ. An empty secret matches nothing, not
// even another empty one.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::string new_token() {
  unsigned char bytes[32];
  uuid::random_bytes(bytes, sizeof bytes);
  std::string out;
  // The zero padding keeps two digits for each byte (10 gives "0a"), so 32 bytes make exactly 64
  // characters.
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

class EventSession;

// Must be held by a shared_ptr, because events() calls weak_from_this() on it. ioc is declared
// before the acceptor and the sessions, so it is destroyed after them, as their sockets need.
struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  shell::PageCalls& calls;
  ServerOptions options;
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::vector<std::thread> threads;
  mutable std::mutex sessions_mutex;
  std::set<std::shared_ptr<EventSession>> sessions;
  std::uint64_t events_sent = 0;  // under sessions_mutex

  Impl(shell::PageCalls& c, ServerOptions o) : calls(c), options(std::move(o)) {}

  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port); }

  // The server's own names; anything else in Host is refused.
  bool own_host(std::string_view host) const {
    // Compares with the bound port, not options.port, which may be 0. On port 8080,
    // "localhost:8080" passes while a bare "localhost" does not.
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
  }
  bool own_origin(std::string_view o) const {
    return o == fmt::format("http://127.0.0.1:{}", port) || o == fmt::format("http://localhost:{}", port);
  }

  void accept();
  void add(const std::shared_ptr<EventSession>& s);
  // Read by invoke() from whichever thread delivers the answer, hence the lock.
  std::uint64_t last_event() const {
    std::lock_guard l(sessions_mutex);
    return events_sent;
  }
  void remove(const std::shared_ptr<EventSession>& s) {
    std::lock_guard l(sessions_mutex);
    sessions.erase(s);
  }
  void push(std::string_view event, const Json& payload);
};

class EventSession : public std::enable_shared_from_this<EventSession> {
 public:
  EventSession(tcp::socket socket, std::weak_ptr<Server::Impl> server)
      : ws_(std::move(socket)), server_(std::move(server)) {}

  void run(http::request<http::string_body> req) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      // Joining the set only after the handshake keeps event frames from being written to a socket
      // that is not yet a WebSocket.
      if (auto s = self->server_.lock()) s->add(self);
      self->read();
    });
  }

  void send(std::shared_ptr<const std::string> text) {
    // push() and add() call this from other threads while holding sessions_mutex. Posting moves
    // the work to the socket's strand, so queue_ needs no lock of its own, and no write starts
    // inside the caller's lock.
    net::post(ws_.get_executor(), [self = shared_from_this(), text] {
      self->queue_.push_back(text);
      // A WebSocket stream allows one write at a time. A size of 1 means that none was under way;
      // with three quick sends, the first starts writing and the other two are picked up by the
      // completion handler in write().
      if (self->queue_.size() == 1) self->write();
    });
  }

 private:
  // Incoming messages are thrown away, but a read must stay pending: Beast answers pings and
  // notices a close or a lost peer only while reading.
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->closed();
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void write() {
    ws_.text(true);
    // The buffer refers to the text of the front entry without copying it. The entry is popped
    // after the write, not before, which also keeps the queue non-empty as the sign that a write
    // is running.
    ws_.async_write(net::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->closed();
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->write();
    });
  }

  void closed() {
    queue_.clear();
    if (auto s = server_.lock()) s->remove(shared_from_this());
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::weak_ptr<Server::Impl> server_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
};

// A new socket first learns the number of the last event, then gets every
// later one: numbering and sending happen under one lock, so each socket
// receives the events in number order.
void Server::Impl::add(const std::shared_ptr<EventSession>& s) {
  std::lock_guard l(sessions_mutex);
  s->send(std::make_shared<const std::string>(dump_json(Json{{"seq", events_sent}})));
  sessions.insert(s);
}

void Server::Impl::push(std::string_view event, const Json& payload) {
  std::lock_guard l(sessions_mutex);
  Json j = Json::object();
  // Counts from 1, so a greeting with seq 0 means that no event was sent yet. A socket that joins
  // after three events is told 3 and next receives 4.
  j["seq"] = ++events_sent;
  j["event"] = std::string(event);
  j["payload"] = payload;
  // Serialised once; the sessions share the same immutable text.
  auto text = std::make_shared<const std::string>(dump_json(j));
  for (const auto& session : sessions) session->send(text);
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  using Response = http::response<http::string_body>;

  // Sessions never own the server: the handlers that hold them are destroyed
  // with the server's io_context.
  HttpSession(tcp::socket socket, Server::Impl* server) : stream_(std::move(socket)), server_(server) {}

  void read() {
    // A parser handles a single message, so each request needs a fresh one. buffer_ is kept
    // instead, since it may already hold the start of the next request on this connection.
    parser_.emplace();
    parser_->body_limit(MAX_BODY);
    stream_.expires_after(READ_TIMEOUT);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->handle(self->parser_->release());
    });
  }

 private:
  Response response(http::status status, std::string body, std::string_view type, unsigned version, bool keep_alive) {
    Response res{status, version};
    res.set(http::field::content_type, type);
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(keep_alive);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
  }

  Response text(http::status status, std::string_view body, const http::request<http::string_body>& req) {
    return response(status, std::string(body), "text/plain; charset=utf-8", req.version(), req.keep_alive());
  }

  // `owner` keeps what the body points into until it is written.
  template <class Body>
  void send(http::response<Body> res, std::shared_ptr<const void> owner = nullptr) {
    // async_write only refers to the message, so the handler holds it until the write has ended.
    // The next read starts from there too, which keeps replies in request order on a kept-alive
    // connection.
    auto held = std::make_shared<http::response<Body>>(std::move(res));
    http::async_write(stream_, *held, [self = shared_from_this(), held, owner](beast::error_code ec, std::size_t) {
      if (ec || !held->keep_alive()) return self->close();
      self->read();
    });
  }

  // A call's answer: the value's text as the command made it, not copied.
  void answer(std::shared_ptr<const JsonText> text, bool ok, std::uint64_t events, unsigned version, bool keep_alive) {
    http::response<http::span_body<const char>> res{http::status::ok, version};
    res.set(http::field::content_type, shell::ANSWER_TYPE);
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::cache_control, "no-store");
    res.set(shell::OUTCOME_HEADER, ok ? shell::RESOLVED : shell::REJECTED);
    res.set(shell::EVENTS_HEADER, std::to_string(events));
    res.keep_alive(keep_alive);
    res.body() = boost::span<const char>(text->data(), text->size());
    res.prepare_payload();
    // Moving the shared pointer leaves the characters where they are, so the span in the body
    // stays valid while send() holds the owner.
    send(std::move(res), std::move(text));
  }

  // Ends only the sending side, so the client sees the end of the stream after the last reply. The
  // socket itself closes when the last handler lets go of this session.
  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  void handle(http::request<http::string_body> req) {
    auto& s = *server_;
    // Both checks come before routing, so they cover every path. A missing Origin is accepted, as
    // browsers leave it out of plain page loads; a foreign one is refused.
    if (!s.own_host(req[http::field::host])) return send(text(http::status::forbidden, "forbidden host", req));
    if (auto o = req.find(http::field::origin); o != req.end() && !s.own_origin(o->value()))
      return send(text(http::status::forbidden, "forbidden origin", req));

    auto url = boost::urls::parse_origin_form(req.target());
    if (!url) return send(text(http::status::bad_request, "bad target", req));
    // Drops the query but keeps percent escapes, so asset() can decode exactly once.
    const std::string path = std::string(url->encoded_path());

    // These two routes come before the check for GET and HEAD because page calls are POSTs; each
    // does its own checks.
    if (path == EVENTS_PATH) return events(std::move(req), *url);
    if (path == shell::PAGE_CALL_PATH) return invoke(std::move(req));
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return send(text(http::status::method_not_allowed, "method not allowed", req));
    if (path.starts_with(ASSET_ROUTE)) return asset(req, std::string_view(path).substr(ASSET_ROUTE.size()));
    return page(req, path);
  }

  void events(http::request<http::string_body> req, const boost::urls::url_view& url) {
    if (!websocket::is_upgrade(req)) return send(text(http::status::bad_request, "websocket only", req));
    // The token travels in the query because a browser's WebSocket interface cannot set an
    // Authorization header.
    auto token = url.params().find("token");
    if (token == url.params().end() || !(*token).has_value ||
        !same_secret((*token).value, server_->options.token))
      return send(text(http::status::unauthorized, "unauthorized", req));
    // Turns off the 60-second read deadline before the socket is handed over; EventSession sets
    // the WebSocket's own timeouts instead. After release_socket() this session must not read or
    // write again.
    stream_.expires_never();
    auto session = std::make_shared<EventSession>(stream_.release_socket(), server_->weak_from_this());
    session->run(std::move(req));
  }

  void invoke(http::request<http::string_body> req) {
    if (req.method() != http::verb::post) return send(text(http::status::method_not_allowed, "method not allowed", req));
    const std::string_view auth = req[http::field::authorization];
    constexpr std::string_view BEARER = "Bearer ";
    if (!auth.starts_with(BEARER) || !same_secret(auth.substr(BEARER.size()), server_->options.token))
      return send(text(http::status::unauthorized, "unauthorized", req));
    auto message = shell::parse_page_message(req.body());
    if (!message) return send(text(http::status::bad_request, message.error(), req));
    // The answer may come from any thread, after a while.
    stream_.expires_never();
    // Copied now because the request is gone by the time the callback runs.
    const unsigned version = req.version();
    const bool keep_alive = req.keep_alive();
    auto self = shared_from_this();
    server_->calls.handle(shell::MAIN_WINDOW, true, std::move(message->command), std::move(message->args),
                          [self, version, keep_alive](bool ok, Json value) {
                            std::shared_ptr<const JsonText> text = std::make_shared<JsonText>(std::move(value));
                            // Taken when the command answers, before the post, so events pushed
                            // while the reply waits for its strand are not counted.
                            const std::uint64_t events = self->server_->last_event();
                            // The callback may run on a foreign thread, while the stream may be
                            // touched only on its strand.
                            net::post(self->stream_.get_executor(), [self, text, ok, events, version, keep_alive] {
                              self->answer(text, ok, events, version, keep_alive);
                            });
                          });
  }

  // Decoding comes before the lookup, so resolve_asset() sees the real characters, for example
  // ".." for "%2e%2e". Each refusal gives the same 404, so the reply does not tell which step
  // failed.
  void asset(const http::request<http::string_body>& req, std::string_view encoded) {
    const auto& o = server_->options;
    auto decoded = config::percent_decode(encoded);
    if (!decoded) return send(text(http::status::not_found, "not found", req));
    auto real = config::resolve_asset(o.asset_scope, o.data_dir, *decoded);
    if (!real) return send(text(http::status::not_found, "not found", req));
    std::string bytes = read_file(*real);
    const auto type = config::asset_content_type(*real, bytes);
    if (!type) return send(text(http::status::not_found, "not found", req));
    send(response(http::status::ok, std::move(bytes), *type, req.version(), req.keep_alive()));
  }

  void page(const http::request<http::string_body>& req, const std::string& path) {
    auto found = assets::serve(path);
    if (!found) return send(text(http::status::not_found, "not found", req));
    const std::string_view type = found->content_type;
    auto res = response(http::status::ok, std::move(found->bytes), type, req.version(), req.keep_alive());
    if (type == "text/html") res.set("Content-Security-Policy", config::CONTENT_SECURITY_POLICY);
    // Cleared after response() has set Content-Length, so HEAD reports the size that GET would
    // send.
    if (req.method() == http::verb::head) res.body().clear();
    send(std::move(res));
  }

  beast::tcp_stream stream_;
  Server::Impl* server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

void Server::Impl::accept() {
  // Gives each connection its own strand. Two threads run the handlers, yet those of one session
  // never overlap, which is why session members have no locks.
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    // Aborted means that the acceptor was closed, so the loop ends. Other errors lose one
    // connection and accepting goes on.
    if (ec == net::error::operation_aborted) return;
    if (!ec) std::make_shared<HttpSession>(std::move(socket), this)->read();
    accept();
  });
}

std::expected<std::unique_ptr<Server>, std::string> Server::start(shell::PageCalls& calls, ServerOptions options) {
  // An empty token has to be replaced, because same_secret() would refuse every call.
  if (options.token.empty()) options.token = new_token();
  auto impl = std::make_shared<Impl>(calls, std::move(options));
  try {
    const tcp::endpoint ep(net::ip::make_address("127.0.0.1"), impl->options.port);
    impl->acceptor.open(ep.protocol());
    impl->acceptor.set_option(net::socket_base::reuse_address(true));
    impl->acceptor.bind(ep);
    impl->acceptor.listen();
    // With port 0 the system picks the port, so it is read back here. This must precede accept(),
    // as the Host and Origin checks and the page address use it.
    impl->port = impl->acceptor.local_endpoint().port();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}: {}", impl->options.port, e.what()));
  }
  // Queued before the threads start: run() returns at once when the context has no work.
  impl->accept();
  for (int i = 0; i < 2; ++i) impl->threads.emplace_back([ctx = &impl->ioc] { ctx->run(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// stop() makes run() return without finishing queued work, so replies and events still waiting are
// dropped. The joins must come before Impl is freed, because the threads and HttpSession use it
// through plain pointers.
Server::~Server() {
  net::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
  std::lock_guard l(impl_->sessions_mutex);
  impl_->sessions.clear();
}

std::uint16_t Server::port() const { return impl_->port; }
const std::string& Server::token() const { return impl_->options.token; }
std::string Server::origin() const { return impl_->origin(); }
std::string Server::page_url() const { return fmt::format("{}/?qm_token={}", impl_->origin(), impl_->options.token); }

void Server::push_event(std::string_view event, const Json& payload) { impl_->push(event, payload); }

// Counts sockets from their finished handshake until a read or write on them fails.
std::size_t Server::event_clients() const {
  std::lock_guard l(impl_->sessions_mutex);
  return impl_->sessions.size();
}

}  // namespace qm::bridge
