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

#include <cerrno>
#include <random>
#include <tuple>

#include "core/runtime.hpp"
#include "remote/net.hpp"
#include "remote/openssl.hpp"

namespace qm::remote {

namespace asio = boost::asio;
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

// ---- one connection ----

asio::awaitable<void> handle_connection(tcp::socket socket, std::shared_ptr<ServerCtx> ctx, Admission::Place place) {
  auto running = Owned::enter(ctx->owned);
  auto shutdown = ctx->shutdown;
  asio::ssl::stream<tcp::socket> stream(std::move(socket), *ctx->tls);
  asio::steady_timer limit(co_await asio::this_coro::executor, STEP_LIMIT);
  (void)co_await (stream.async_handshake(asio::ssl::stream_base::server, nothrow) || limit.async_wait(nothrow) ||
                  shutdown.changed());
  place.release();
  boost::system::error_code ignored;
  stream.lowest_layer().close(ignored);
}

}  // namespace server

}  // namespace qm::remote
