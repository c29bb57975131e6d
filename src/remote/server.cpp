#include "remote/server.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cerrno>
#include <random>
#include <tuple>
#include <unordered_set>

#include "core/base64.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "remote/identity.hpp"
#include "remote/tv.hpp"
#include "remote/net.hpp"
#include "remote/openssl.hpp"

namespace qm::remote {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

using Pkey = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;

Pkey private_key(const PrivateKeyDer& key) {
  const unsigned char* p = key.der.data();
  const long n = static_cast<long>(key.der.size());
  switch (key.kind) {
    case KeyKind::Pkcs8: {
      OpenSslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, n));
      if (!info) return nullptr;
      return Pkey(EVP_PKCS82PKEY(info.get()));
    }
    case KeyKind::Pkcs1:
      return Pkey(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, n));
    case KeyKind::Sec1:
      return Pkey(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, n));
  }
  return nullptr;
}

// The errors of accept that mean the system is out of descriptors or memory:
// accepting again at once would only spin.
bool out_of_resources(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category() && ec.category() != boost::asio::error::get_system_category())
    return false;
  const int v = ec.value();
  return v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM;
}

void close_quietly(tcp::socket& s) {
  boost::system::error_code ignored;
  s.close(ignored);
}

}  // namespace

std::expected<std::shared_ptr<asio::ssl::context>, std::string> tls_context(const ServerIdentity& identity,
                                                                           const PrivateKeyDer& key) {
  ERR_clear_error();
  SSL_CTX* raw = SSL_CTX_new_ex(nullptr, nullptr, TLS_server_method());
  if (!raw) return std::unexpected(openssl_error("TLS configuration failed"));
  auto ctx = std::make_shared<asio::ssl::context>(raw);
  SSL_CTX* c = ctx->native_handle();
  if (SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) != 1 || SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION) != 1)
    return std::unexpected(openssl_error("TLS configuration failed"));
  SSL_CTX_set_options(c, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
  if (SSL_CTX_use_certificate_ASN1(c, static_cast<int>(identity.cert_der.size()), identity.cert_der.data()) != 1)
    return std::unexpected(openssl_error("the certificate is not usable"));
  auto pkey = private_key(key);
  if (!pkey) return std::unexpected(openssl_error("the private key is not usable"));
  if (SSL_CTX_use_PrivateKey(c, pkey.get()) != 1 || SSL_CTX_check_private_key(c) != 1)
    return std::unexpected(openssl_error("the private key does not match the certificate"));
  return ctx;
}

namespace server {

// ---- admission ----

std::optional<Admission::Place> Admission::admit(const std::shared_ptr<Admission>& a, const asio::ip::address& peer) {
  std::string key = peer.is_v6() && peer.to_v6().is_v4_mapped()
                        ? asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6()).to_string()
                        : peer.to_string();
  std::lock_guard l(a->m_);
  auto& mine = a->per_address_[key];
  if (a->total_ >= MAX_PRE_SESSION || mine >= MAX_PRE_SESSION_PER_ADDRESS) {
    if (mine == 0) a->per_address_.erase(key);
    return std::nullopt;
  }
  ++mine;
  ++a->total_;
  return Place(a, std::move(key));
}

void Admission::Place::release() {
  if (!owner_) return;
  auto a = std::move(owner_);
  std::lock_guard l(a->m_);
  --a->total_;
  auto it = a->per_address_.find(address_);
  if (it != a->per_address_.end() && --it->second == 0) a->per_address_.erase(it);
}

std::size_t Admission::held() const {
  std::lock_guard l(m_);
  return total_;
}

// ---- the accept loop ----

asio::awaitable<void> accept_loop(tcp::acceptor listener, std::shared_ptr<ServerCtx> ctx) {
  auto running = Owned::enter(ctx->owned);
  auto shutdown = ctx->shutdown;  // starts from the context's seen mark
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  // Which of the stop and the next connection is started first, and so wins
  // when both are ready, is drawn anew on every pass: a stream of
  // connections cannot hold the stop off, nor the reverse.
  std::minstd_rand order(std::random_device{}());
  for (;;) {
    std::tuple<boost::system::error_code, tcp::socket> accepted{boost::system::error_code{}, tcp::socket(executor)};
    if (order() & 1u) {
      auto next = co_await (shutdown.changed() || listener.async_accept(nothrow));
      if (next.index() == 0) break;
      accepted = std::get<1>(std::move(next));
    } else {
      auto next = co_await (listener.async_accept(nothrow) || shutdown.changed());
      if (next.index() == 1) break;
      accepted = std::get<0>(std::move(next));
    }
    auto& [ec, socket] = accepted;
    if (ec) {
      // Out of descriptors or memory: the pending connection stays queued,
      // so wait a little (or for the stop) instead of spinning on it.
      if (out_of_resources(ec)) {
        pause.expires_after(ACCEPT_PAUSE);
        auto waited = co_await (shutdown.changed() || pause.async_wait(nothrow));
        if (waited.index() == 0) break;
      }
      continue;
    }
    boost::system::error_code peer_error;
    const auto peer = socket.remote_endpoint(peer_error);
    if (peer_error || !is_local_peer(peer.address())) {
      close_quietly(socket);
      continue;
    }
    auto place = Admission::admit(ctx->admission, peer.address());
    if (!place) {
      close_quietly(socket);
      continue;
    }
    // Small messages go out at once (handshake flights, then short frames).
    socket.set_option(tcp::no_delay(true), peer_error);
    auto strand = asio::make_strand(socket.get_executor());
    asio::co_spawn(strand, handle_connection(std::move(socket), ctx, std::move(*place)), [](std::exception_ptr e) {
      if (e) runtime::report_failure("remote", "connection: " + runtime::describe(e));
    });
  }
  boost::system::error_code ignored;
  listener.close(ignored);
}

}  // namespace server

// ---- one connection ----

namespace {

using TlsStream = asio::ssl::stream<tcp::socket>;
using Ws = websocket::stream<TlsStream&>;

// What the frame reader hands the session: a text or binary message, or
// the end of the stream (a close frame, a read error, a frame too large).
struct Incoming {
  enum class Kind { Text, Binary, End } kind = Kind::End;
  std::string text;
};
using Inbox = asio::experimental::channel<void(boost::system::error_code, Incoming)>;

// Waits until `limit` has passed; then the socket's operations are
// cancelled, so that an operation raced against it ends even if it does not
// take the race's cancellation. Returns early (doing nothing) when cancelled.
asio::awaitable<void> watchdog(tcp::socket& socket, std::chrono::milliseconds limit) {
  asio::steady_timer t(co_await asio::this_coro::executor, limit);
  auto [ec] = co_await t.async_wait(nothrow);
  if (ec) co_return;
  boost::system::error_code ignored;
  socket.cancel(ignored);
}

void close_stream(TlsStream& stream) {
  boost::system::error_code ignored;
  stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
  stream.lowest_layer().close(ignored);
}

// Writes `bytes` to the TLS stream within the send limit; false on failure.
asio::awaitable<bool> write_raw(TlsStream& stream, std::string_view bytes, std::chrono::milliseconds limit) {
  auto r = co_await (asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), nothrow) ||
                     watchdog(stream.next_layer(), limit));
  if (r.index() != 0) co_return false;
  co_return !std::get<0>(std::get<0>(r));
}

// Step 2: reads until the blank line; the bytes read (head and anything
// after it), or none when the stream ends, fails or the head grows too long.
asio::awaitable<std::optional<std::string>> read_head(TlsStream& stream) {
  std::string buf;
  for (;;) {
    const std::size_t had = buf.size();
    buf.resize(had + HEAD_READ);
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buf.data() + had, HEAD_READ), nothrow);
    buf.resize(had + n);
    if (ec || n == 0) co_return std::nullopt;
    if (buf.find("\r\n\r\n") != std::string::npos) co_return buf;
    if (buf.size() > MAX_HEAD) co_return std::nullopt;
  }
}

// ---- the TV routes ----

struct TvResponse {
  std::string_view status;
  std::string_view type;
  std::string body;
};

TvResponse text_response(std::string_view status, std::string_view body) {
  return {status, "text/plain", std::string(body)};
}

// Steps 3 and 4 of a TV request: the device of the token, recorded as seen
// at most once a minute. Blocking (the device store).
std::optional<std::string> tv_device(ServerCtx& ctx, const std::string& token) {
  auto id = ctx.pair_store->find_device_by_token_hash(sha256_hex(token));
  if (!id) return std::nullopt;
  const auto now = ctx.clock();
  // Held across the touch, so that two requests within a minute touch once.
  if (auto seen = ctx.last_seen.lock()) {
    auto& map = **seen;
    auto it = map.find(*id);
    if (it == map.end() || now - it->second >= std::chrono::seconds(60)) {
      map[*id] = now;
      ctx.pair_store->touch_device(*id);
    }
  }
  return id;
}

asio::awaitable<TvResponse> tv_response(const protocol::RequestHead& head, ServerCtx& ctx) {
  if (head.method != "GET" || !head.path.starts_with("/v1/tv/")) co_return text_response("404 Not Found", "not found");
  if (!head.token) co_return text_response("401 Unauthorized", "unpaired");
  std::optional<std::string> device;
  try {
    device = co_await runtime::on_blocking_pool(runtime::global(), [&] { return tv_device(ctx, *head.token); });
  } catch (...) {
    device.reset();
  }
  if (!device) co_return text_response("401 Unauthorized", "unpaired");
  const std::string_view path = std::string_view(head.path).substr(0, head.path.find('?'));
  if (path == "/v1/tv/state") {
    tv::TvState state{HostInfo{ctx.host_id, ctx.name}, ctx.now_playing.borrow(), ctx.lighting.borrow(),
                      ctx.media.borrow(), tv::recent_achievements(ctx.achievements.borrow(), ctx.unix_ms())};
    co_return TvResponse{"200 OK", "application/json", tv::write_state_json(state)};
  }
  if (path == "/v1/tv/art") {
    auto art = ctx.media_art.borrow();
    if (art) {
      const auto comma = art->data_url.find(',');
      if (comma != std::string::npos) {
        if (auto bytes = base64::decode(std::string_view(art->data_url).substr(comma + 1)))
          co_return TvResponse{"200 OK", "image/jpeg", std::move(*bytes)};
      }
    }
    co_return text_response("404 Not Found", "no art");
  }
  co_return text_response("404 Not Found", "not found");
}

// ---- the session ----

// Ends only when the feed has a value not yet seen. A closed feed keeps its
// last value and is not watched any more: this then waits until cancelled.
template <class Receiver>
asio::awaitable<void> feed_change(Receiver& rx) {
  if (co_await rx.changed() == channel::Change::Changed) co_return;
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await never.async_wait(asio::use_awaitable);
}

class Session {
 public:
  Session(Ws& ws, ServerCtx& ctx, Inbox& inbox, ShutdownReceiver& shutdown)
      : ws_(ws), ctx_(ctx), inbox_(inbox), shutdown_(shutdown) {}

  // Sends one server message; false when the send failed or took too long.
  asio::awaitable<bool> send(const protocol::ServerMsg& msg) {
    const std::string text = protocol::write_message(msg);
    co_return co_await send_text(text);
  }

  asio::awaitable<bool> send_text(const std::string& text) {
    ws_.text(true);
    auto r = co_await (ws_.async_write(asio::buffer(text), nothrow) || watchdog(socket(), ctx_.limits.send));
    if (r.index() != 0) co_return false;
    co_return !std::get<0>(std::get<0>(r));
  }

  asio::awaitable<bool> send_ping() {
    auto r = co_await (ws_.async_ping({}, nothrow) || watchdog(socket(), ctx_.limits.send));
    if (r.index() != 0) co_return false;
    co_return !std::get<0>(std::get<0>(r));
  }

  // Steps 6 to 8 and the session; the close frame to send at the end, if any.
  asio::awaitable<std::optional<protocol::Close>> run(server::Admission::Place& place,
                                                      DeviceEvents::Receiver& events) {
    auto first = co_await first_message();
    if (!first) co_return first.error();
    std::string device_id;
    if (auto* pair = std::get_if<protocol::Pair>(&*first)) {
      auto paired = co_await pair_device(*pair);
      if (!paired) co_return paired.error();
      device_id = std::move(*paired);
    } else {
      const std::string hash = sha256_hex(std::get<protocol::Hello>(*first).token);
      std::optional<std::string> found;
      try {
        found = co_await runtime::on_blocking_pool(runtime::global(),
                                                   [&] { return ctx_.pair_store->find_device_by_token_hash(hash); });
      } catch (...) {
        found.reset();
      }
      if (!found) co_return protocol::UNPAIRED;
      device_id = std::move(*found);
    }
    place.release();
    co_return co_await session(device_id, events);
  }

 private:
  tcp::socket& socket() { return ws_.next_layer().next_layer(); }

  // Step 6: the first message other than ping and pong (which the reader
  // never hands on), within the step limit.
  asio::awaitable<std::expected<protocol::ClientMsg, protocol::Close>> first_message() {
    asio::steady_timer limit(co_await asio::this_coro::executor, ctx_.limits.step);
    auto r = co_await (inbox_.async_receive(nothrow) || limit.async_wait(nothrow) || shutdown_.changed());
    if (r.index() == 2) co_return std::unexpected(protocol::TURNED_OFF);
    if (r.index() != 0) co_return std::unexpected(protocol::EXPECTED_PAIR_OR_HELLO);
    auto& [ec, in] = std::get<0>(r);
    if (ec || in.kind != Incoming::Kind::Text) co_return std::unexpected(protocol::EXPECTED_PAIR_OR_HELLO);
    auto msg = protocol::parse_client_msg(in.text);
    if (!msg) co_return std::unexpected(protocol::EXPECTED_PAIR_OR_HELLO);
    co_return std::move(*msg);
  }

  // Step 7: the new device's id, or the close that ends the connection
  // (after its "error" message where there is one).
  asio::awaitable<std::expected<std::string, protocol::Close>> pair_device(const protocol::Pair& pair) {
    std::string name = protocol::pair_device_name(pair.device_name);
    if (name.empty() || !protocol::known_platform(pair.platform)) co_return std::unexpected(protocol::BAD_PAIR_REQUEST);
    const auto check = pairing::check_code(*ctx_.pending, pair.code, ctx_.clock());
    if (check == pairing::CodeCheck::Expired) co_return co_await refuse(protocol::PAIR_EXPIRED);
    if (check == pairing::CodeCheck::Invalid) co_return co_await refuse(protocol::PAIR_INVALID);
    std::string token = pairing::random_hex(32);
    RemoteDevice device{uuid::v4(), std::move(name), pair.platform, clock::unix_now_secs(), std::nullopt};
    const std::string hash = sha256_hex(token);
    bool stored = false;
    try {
      stored = co_await runtime::on_blocking_pool(runtime::global(),
                                                  [&] { return ctx_.pair_store->save_device(device, hash).has_value(); });
    } catch (...) {
      stored = false;
    }
    if (!stored) co_return co_await refuse(protocol::PAIR_STORE_FAILED);
    const protocol::ServerMsg paired = protocol::Paired{device.id, std::move(token)};
    if (!co_await send(paired)) co_return std::unexpected(protocol::Close{0, {}});
    co_return device.id;
  }

  // The "error" message with the close's reason as its code, then that close.
  asio::awaitable<std::expected<std::string, protocol::Close>> refuse(protocol::Close close) {
    const protocol::ServerMsg error = protocol::Error{std::string(close.reason)};
    (void)co_await send(error);
    co_return std::unexpected(close);
  }

  // Steps 9 to 11.
  asio::awaitable<std::optional<protocol::Close>> session(const std::string& device_id,
                                                          DeviceEvents::Receiver& events) {
    try {
      co_await runtime::on_blocking_pool(runtime::global(), [&] { ctx_.pair_store->touch_device(device_id); });
    } catch (...) {
    }
    ctx_.connected->fetch_add(1);
    struct Count {
      std::atomic<std::size_t>& n;
      ~Count() { n.fetch_sub(1); }
    } count{*ctx_.connected};
    auto now_playing = ctx_.now_playing;
    auto lighting = ctx_.lighting;
    auto media = ctx_.media;
    auto media_art = ctx_.media_art;
    auto achievements = ctx_.achievements;
    asio::steady_timer ping(co_await asio::this_coro::executor);
    auto next_ping = asio::steady_timer::clock_type::now() + ctx_.limits.ping;
    if (!co_await send_pass(now_playing, lighting, media, media_art, achievements)) co_return std::nullopt;
    for (;;) {
      ping.expires_at(next_ping);
      auto ev = co_await (feed_change(now_playing) || feed_change(lighting) || feed_change(media) ||
                          feed_change(media_art) || feed_change(achievements) || events.recv() ||
                          shutdown_.changed() || ping.async_wait(nothrow) || inbox_.async_receive(nothrow));
      switch (ev.index()) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
          if (!co_await send_pass(now_playing, lighting, media, media_art, achievements)) co_return std::nullopt;
          break;
        case 5: {
          auto& got = std::get<5>(ev);
          if (auto* id = std::get_if<0>(&got)) {
            if (*id == device_id) co_return protocol::UNPAIRED;
          } else if (std::holds_alternative<channel::BroadcastClosed>(got)) {
            co_return std::nullopt;
          }
          break;
        }
        case 6:
          co_return protocol::TURNED_OFF;
        case 7:
          next_ping += ctx_.limits.ping;
          if (!co_await send_ping()) co_return std::nullopt;
          break;
        case 8: {
          auto& [ec, in] = std::get<8>(ev);
          if (ec || in.kind == Incoming::Kind::End) co_return std::nullopt;
          if (in.kind != Incoming::Kind::Text) break;
          if (!co_await route(in.text)) co_return std::nullopt;
          break;
        }
      }
    }
  }

  // A client's text frame: its pong or reply sent before the next is taken.
  asio::awaitable<bool> route(const std::string& text) {
    auto parsed = protocol::parse_session_frame(text);
    switch (parsed.kind) {
      case protocol::Parsed::Kind::Ignore:
        co_return true;
      case protocol::Parsed::Kind::Ping: {
        const protocol::ServerMsg pong = protocol::Pong{parsed.t};
        co_return co_await send(pong);
      }
      case protocol::Parsed::Kind::Reply:
        co_return co_await send_text(parsed.reply);
      case protocol::Parsed::Kind::Lighting:
      case protocol::Parsed::Kind::Media:
        break;
    }
    std::expected<void, std::string> done = std::unexpected(std::string("lighting_failed"));
    CommandHandler& handler = *ctx_.command_handler;
    try {
      done = co_await runtime::on_blocking_pool(runtime::global(), [&] {
        return parsed.kind == protocol::Parsed::Kind::Lighting ? handler.lighting(parsed.lighting)
                                                               : handler.media(parsed.media);
      });
    } catch (...) {
      // A handler that ended abnormally is the failure of its kind.
      done = std::unexpected(std::string(parsed.kind == protocol::Parsed::Kind::Lighting ? "lighting_failed"
                                                                                          : "media_unavailable"));
    }
    const std::string reply = done ? protocol::ok_reply(parsed.rid) : protocol::error_reply(done.error(), parsed.rid);
    co_return co_await send_text(reply);
  }

  // The send pass: "state" always, "mediaArt" when its version is new, the
  // achievements not sent yet.
  asio::awaitable<bool> send_pass(NowPlayingFeed::Receiver& now_playing, LightingFeed::Receiver& lighting,
                                  MediaFeed::Receiver& media, MediaArtFeed::Receiver& media_art,
                                  AchievementsFeed::Receiver& achievements) {
    const protocol::ServerMsg state = protocol::State{HostInfo{ctx_.host_id, ctx_.name}, now_playing.borrow_and_update(),
                                                      lighting.borrow_and_update(), media.borrow_and_update()};
    if (!co_await send(state)) co_return false;
    if (auto art = media_art.borrow_and_update(); art && art->art_version != last_art_) {
      const auto version = art->art_version;
      const protocol::ServerMsg msg = std::move(*art);
      if (!co_await send(msg)) co_return false;
      last_art_ = version;
    }
    auto items = achievements.borrow_and_update();
    if (!sent_ids_) {
      sent_ids_.emplace();
      if (!items.empty()) {
        for (const auto& a : items) sent_ids_->insert(a.id);
        const protocol::ServerMsg recent = protocol::AchievementsRecent{std::move(items)};
        if (!co_await send(recent)) co_return false;
      }
      co_return true;
    }
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      if (sent_ids_->contains(it->id)) continue;
      const protocol::ServerMsg one = protocol::AchievementMsg{*it};
      if (!co_await send(one)) co_return false;
      sent_ids_->insert(it->id);
    }
    co_return true;
  }

  Ws& ws_;
  ServerCtx& ctx_;
  Inbox& inbox_;
  ShutdownReceiver& shutdown_;
  std::optional<std::uint64_t> last_art_;
  std::optional<std::unordered_set<std::string>> sent_ids_;
};

// Reads frames and hands each message to the session, until the stream
// ends, `stop` is emitted or the inbox is closed. Ping and pong frames are
// answered and dropped inside the WebSocket layer.
asio::awaitable<int> read_frames(Ws& ws, Inbox& inbox, asio::cancellation_signal& stop) {
  for (;;) {
    beast::flat_buffer buf;
    auto [ec, n] = co_await ws.async_read(buf, asio::bind_cancellation_slot(stop.slot(), nothrow));
    Incoming in;
    if (ec)
      in.kind = Incoming::Kind::End;
    else if (ws.got_text())
      in = Incoming{Incoming::Kind::Text, beast::buffers_to_string(buf.data())};
    else
      in.kind = Incoming::Kind::Binary;
    const bool end = in.kind == Incoming::Kind::End;
    auto [sent] = co_await inbox.async_send(boost::system::error_code{}, std::move(in), nothrow);
    if (sent || end) co_return 0;
  }
}

asio::awaitable<std::optional<protocol::Close>> run_session(Ws& ws, ServerCtx& ctx, Inbox& inbox,
                                                            asio::cancellation_signal& stop,
                                                            server::Admission::Place& place,
                                                            DeviceEvents::Receiver& events,
                                                            ShutdownReceiver& shutdown) {
  Session session(ws, ctx, inbox, shutdown);
  std::optional<protocol::Close> close;
  try {
    close = co_await session.run(place, events);
  } catch (...) {
    close.reset();
  }
  // The reader stops before the close frame goes out on the same stream.
  stop.emit(asio::cancellation_type::terminal);
  inbox.close();
  co_return close;
}

}  // namespace

namespace server {

asio::awaitable<void> handle_connection(tcp::socket socket, std::shared_ptr<ServerCtx> ctx, Admission::Place place) {
  auto running = Owned::enter(ctx->owned);
  auto shutdown = ctx->shutdown;
  const ConnectionLimits limits = ctx->limits;
  TlsStream stream(std::move(socket), *ctx->tls);
  auto executor = co_await asio::this_coro::executor;

  // 1. TLS.
  {
    asio::steady_timer limit(executor, limits.step);
    auto r = co_await (stream.async_handshake(asio::ssl::stream_base::server, nothrow) || limit.async_wait(nothrow) ||
                       shutdown.changed());
    if (r.index() != 0 || std::get<0>(std::get<0>(r))) {
      close_stream(stream);
      co_return;
    }
  }

  // 2 and 3. The request head.
  std::optional<std::string> bytes;
  {
    asio::steady_timer limit(executor, limits.step);
    auto r = co_await (read_head(stream) || limit.async_wait(nothrow) || shutdown.changed());
    if (r.index() == 0) bytes = std::move(std::get<0>(r));
  }
  std::optional<protocol::RequestHead> head;
  if (bytes) head = protocol::parse_head(std::string_view(*bytes).substr(0, bytes->find("\r\n\r\n")));
  if (!head) {
    close_stream(stream);
    co_return;
  }

  // 4. A TV route: one response, the TLS session ended, the connection
  // closed. It keeps its admission place to the end: it is no session.
  if (!head->upgrade) {
    TvResponse res = co_await tv_response(*head, *ctx);
    const std::string out = write_http_response(res.status, res.type, res.body);
    if (co_await write_raw(stream, out, limits.send)) {
      asio::steady_timer limit(executor, limits.step);
      (void)co_await (stream.async_shutdown(nothrow) || limit.async_wait(nothrow));
    }
    close_stream(stream);
    co_return;
  }

  // 5. The WebSocket handshake on the bytes read so far.
  Ws ws(stream);
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = limits.step;
  timeouts.idle_timeout = websocket::stream_base::none();  // a session has no idle limit
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.erase(beast::http::field::server); }));
  ws.read_message_max(MAX_CLIENT_MESSAGE);
  ws.auto_fragment(false);
  {
    auto r = co_await (ws.async_accept(asio::buffer(*bytes), nothrow) || shutdown.changed());
    if (r.index() != 0 || std::get<0>(std::get<0>(r))) {
      close_stream(stream);
      co_return;
    }
  }
  bytes.reset();
  auto events = ctx->device_events.subscribe();

  // 6 to 11: the frame reader beside the session, which owns every write.
  Inbox inbox(executor, 0);
  asio::cancellation_signal stop;
  auto [closing, ignored] =
      co_await (run_session(ws, *ctx, inbox, stop, place, events, shutdown) && read_frames(ws, inbox, stop));
  (void)ignored;
  // The close frame, then the stream is shut down without waiting for the
  // client's close frame.
  if (closing && closing->code != 0) (void)co_await write_raw(stream, protocol::close_frame(*closing), limits.send);
  close_stream(stream);
}

}  // namespace server

}  // namespace qm::remote
