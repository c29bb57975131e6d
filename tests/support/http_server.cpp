/*
 * Runs a scripted HTTP/1.x server on one background thread, with a coroutine for the accept loop
 * and another for each connection. A connection loops through reading a request, recording it,
 * choosing a handler by method and path, and writing the reply, until either side ends it. Test
 * threads and the server thread share the routes, the fallback and the records under one mutex,
 * while the counters are atomics. HTTPS connections differ only in the handshake before that loop,
 * using a certificate made once per process.
 */
#include "support/http_server.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/ascii.hpp"

namespace qm::test {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Completion results come back as tuples with the error code first instead of being thrown, so
// each coroutine checks the code and ends quietly when a client goes away.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

struct Identity {
  std::string cert_pem;
  std::string key_pem;
};

[[noreturn]] void openssl_failed(const char* what) { throw std::runtime_error(std::string("test certificate: ") + what); }

// The pointer leads into the BIO's own buffer, so the text has to be copied out before the caller
// frees the BIO.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// A self-signed P-256 certificate for 127.0.0.1 and localhost, valid from an
// hour ago for 30 days.
Identity make_identity() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) openssl_failed("key generation");
  X509* cert = X509_new();
  if (!cert) openssl_failed("X509_new");
  // The version field counts from zero: 2 means X.509 v3, the version that permits the extensions
  // added below.
  X509_set_version(cert, 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) openssl_failed("serial");
  // With the top bit clear the 128-bit random value still fits in 16 bytes as a positive DER
  // integer; otherwise a leading zero byte would be added.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equals subject, which makes the certificate self-signed. The name is copied, so its
  // entry must be added before this call.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject of the context. The "hash" key identifier below is
  // computed from the subject's public key, so the key must already be set.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                            std::pair{NID_subject_key_identifier, "hash"},
                            std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) openssl_failed("extension");
    // The certificate stores its own copy of the extension, appended at the end (-1), so the local
    // one is freed right after.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(cert, key, EVP_sha256()) == 0) openssl_failed("signing");

  Identity id;
  BIO* cbio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(cbio, cert);
  id.cert_pem = bio_text(cbio);
  BIO_free(cbio);
  BIO* kbio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(kbio, key, nullptr, nullptr, 0, nullptr, nullptr);
  id.key_pem = bio_text(kbio);
  BIO_free(kbio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return id;
}

// The static is initialised once, even when several threads arrive together. All HTTPS servers and
// ca_pem() therefore share one certificate, and a client that trusts it can reach each of them.
const Identity& identity() {
  static const Identity id = make_identity();
  return id;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ascii::iequals(k, name)) return v;
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::query_value(std::string_view name) const {
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return std::nullopt;
}

Reply Reply::text(int status, std::string body) {
  Reply r;
  r.status = status;
  r.headers = {{"content-type", "text/plain"}};
  r.body = std::move(body);
  return r;
}

Reply Reply::json(std::string body, int status) {
  Reply r;
  r.status = status;
  r.headers = {{"content-type", "application/json"}};
  r.body = std::move(body);
  return r;
}

Reply Reply::redirect(std::string location, int status) {
  Reply r;
  r.status = status;
  r.headers = {{"location", std::move(location)}};
  return r;
}

const std::string& HttpServer::ca_pem() { return identity().cert_pem; }

struct HttpServer::Impl {
  Scheme scheme;
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Handler> routes;  // guarded by mutex
  Handler fallback;                                                // guarded by mutex
  std::vector<RecordedRequest> records;                            // guarded by mutex
  std::atomic<std::size_t> accepted{0};
  std::atomic<std::size_t> handshakes{0};
  std::atomic<std::size_t> resumed{0};

  // Destroyed in reverse order: the thread is joined (in ~HttpServer), then
  // the acceptor, then the io_context with any suspended connection, then
  // the TLS context those connections used.
  std::unique_ptr<asio::ssl::context> tls;
  // The hint 1 tells asio that a single thread runs this context. Coroutines thus never run in
  // parallel with each other, but a handler that blocks holds up every connection of the server.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::string host = "127.0.0.1";
  std::thread thread;

  // Serves on `listening` (bound and listening) instead of a port of its own.
  Impl(Scheme s, int listening) : scheme(s) {
    // The acceptor takes ownership of the descriptor and closes it when destroyed. It is
    // registered as IPv4, so the socket must be an IPv4 one.
    acceptor.assign(tcp::v4(), listening);
    port = acceptor.local_endpoint().port();
    host = acceptor.local_endpoint().address().to_string();
    // The accept loop is queued before the thread starts, because run() returns at once when the
    // context has no work.
    asio::co_spawn(io, accept_loop(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  explicit Impl(Scheme s) : scheme(s) {
    if (scheme == Scheme::Https) {
      tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
      tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3);
      tls->use_certificate_chain(asio::buffer(identity().cert_pem));
      tls->use_private_key(asio::buffer(identity().key_pem), asio::ssl::context::pem);
    }
    // Port 0 lets the kernel pick a free port; the real number can be read back only after the
    // bind.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(ep.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    asio::co_spawn(io, accept_loop(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kAwait);
      if (ec) {
        // A closed acceptor or a cancelled wait ends the loop; any other error concerns a single
        // accept, so the loop carries on.
        if (!acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
        continue;
      }
      // The incremented value is the id, so the first connection is 1 and matches
      // RecordedRequest::connection.
      const std::size_t id = ++accepted;
      // Without Nagle's delay, small writes such as the single bytes of a dripped body go out as
      // they are written.
      socket.set_option(tcp::no_delay(true));
      if (scheme == Scheme::Https)
        asio::co_spawn(io, serve_tls(std::move(socket), id), asio::detached);
      else
        asio::co_spawn(io, serve_plain(std::move(socket), id), asio::detached);
    }
  }

  // The socket is taken by value so that this coroutine's frame owns it while serve() works
  // through a reference.
  asio::awaitable<void> serve_plain(tcp::socket socket, std::size_t id) { co_await serve(socket, id); }

  asio::awaitable<void> serve_tls(tcp::socket socket, std::size_t id) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kAwait);
    if (ec) co_return;
    ++handshakes;
    // Counted only after a successful handshake, so resumed sessions are a subset of the
    // handshakes.
    if (SSL_session_reused(stream.native_handle())) ++resumed;
    co_await serve(stream, id);
  }

  RecordedRequest record(const bhttp::request<bhttp::string_body>& req, std::size_t id) {
    RecordedRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    auto q = r.target.find('?');
    // For "/path?a=1" q is 5 and the path is "/path". Without a '?' q is npos and substr keeps the
    // whole target.
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) {
      r.raw_query = r.target.substr(q + 1);
      auto parsed = boost::urls::parse_origin_form(r.target);
      // A target that does not parse leaves the decoded query empty, while raw_query still holds
      // the text as sent.
      if (parsed) {
        boost::urls::encoding_opts opts;
        opts.space_as_plus = true;
        for (auto p : parsed->params(opts)) r.query.emplace_back(std::string(p.key), std::string(p.value));
      }
    }
    for (const auto& field : req) r.headers.emplace_back(ascii::to_lower(field.name_string()), std::string(field.value()));
    r.body = req.body();
    r.connection = id;
    return r;
  }

  // The request is recorded before its handler runs, so a handler already sees it in requests().
  // The handler is copied and called after the lock is released; it may therefore call route() or
  // requests() without deadlock, and replacing a route does not disturb a call in progress.
  Reply answer(const RecordedRequest& r) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      records.push_back(r);
      auto it = routes.find({r.method, r.path});
      if (it != routes.end())
        handler = it->second;
      else
        handler = fallback;
    }
    if (!handler) return Reply::text(404, "not found");
    try {
      return handler(r);
    } catch (const std::exception& e) {
      return Reply::text(500, std::string("handler threw: ") + e.what());
    }
  }

  // A content-length given in the reply's headers is kept instead of the computed one, which lets
  // a test announce a length that differs from the body.
  static std::string head_of(const Reply& reply, bool keep_alive) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(reply.status))) + "\r\n";
    bool has_length = false;
    for (const auto& [k, v] : reply.headers) {
      if (ascii::iequals(k, "content-length")) has_length = true;
      head += k + ": " + v + "\r\n";
    }
    if (reply.endless)
      head += "transfer-encoding: chunked\r\n";
    else if (!has_length)
      head += "content-length: " + std::to_string(reply.body.size()) + "\r\n";
    if (!keep_alive) head += "connection: close\r\n";
    head += "\r\n";
    return head;
  }

  // The stream is a plain socket or a TLS stream owned by the calling coroutine. Returning from
  // here ends that coroutine and closes the connection.
  template <class Stream>
  asio::awaitable<void> serve(Stream& stream, std::size_t id) {
    // The buffer outlives each request because a read may already have taken in bytes of the next
    // one, which the following round must find.
    boost::beast::flat_buffer buffer;
    asio::steady_timer timer(io);
    for (;;) {
      // A Beast parser handles one message only, so each round needs a new one.
      bhttp::request_parser<bhttp::string_body> parser;
      // 64 << 20 is 67,108,864 bytes (64 MiB). A larger body makes the read fail, which drops the
      // connection without recording the request.
      parser.body_limit(64u << 20);
      auto [rec, n] = co_await bhttp::async_read(stream, buffer, parser, kAwait);
      if (rec) co_return;
      const auto& req = parser.get();
      const bool keep_alive = req.keep_alive();
      RecordedRequest recorded = record(req, id);
      Reply reply = answer(recorded);
      if (reply.delay.count() > 0) {
        timer.expires_after(reply.delay);
        co_await timer.async_wait(kAwait);
      }
      std::string head = head_of(reply, keep_alive);
      auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(head), kAwait);
      if (wec) co_return;
      // A reply to HEAD keeps the headers, including the length of the body, but must not send the
      // body: the client would take those bytes for the start of the next response.
      if (req.method() != bhttp::verb::head) {
        if (reply.endless) {
          char size[32];
          const int n = std::snprintf(size, sizeof size, "%zx\r\n", reply.body.size());
          // The size line is hexadecimal: a 26-byte body gives "1a\r\n", the body, then "\r\n".
          // The body must not be empty, since a chunk of size zero marks the end.
          const std::string chunk = std::string(size, static_cast<std::size_t>(n)) + reply.body + "\r\n";
          for (;;) {
            // No final chunk is sent, so only a failed write, usually because the client has
            // closed, ends this loop.
            auto [bec, bn] = co_await asio::async_write(stream, asio::buffer(chunk), kAwait);
            if (bec) co_return;
          }
        } else if (!reply.drip) {
          auto [bec, bn] = co_await asio::async_write(stream, asio::buffer(reply.body), kAwait);
          if (bec) co_return;
        } else {
          for (char c : reply.body) {
            // The wait precedes each byte, the first included: the head arrives at once, and three
            // bytes at the default 100 ms take about 300 ms.
            timer.expires_after(reply.drip_interval);
            co_await timer.async_wait(kAwait);
            auto [bec, bn] = co_await asio::async_write(stream, asio::buffer(&c, 1), kAwait);
            if (bec) co_return;
          }
        }
      }
      if (!keep_alive) co_return;
    }
  }
};

HttpServer::HttpServer(Scheme scheme) : impl_(std::make_unique<Impl>(scheme)) {}

HttpServer::HttpServer(int listening_socket) : impl_(std::make_unique<Impl>(Scheme::Http, listening_socket)) {}

HttpServer::~HttpServer() {
  asio::post(impl_->io, [impl = impl_.get()] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
  });
  // Stopping makes run() return without waiting for delayed, dripping or endless replies; a
  // handler already running finishes first. The join must come before impl_ is destroyed, since
  // the thread uses its members.
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string HttpServer::base_url() const {
  return std::string(impl_->scheme == Scheme::Https ? "https" : "http") + "://" + impl_->host + ":" +
         std::to_string(impl_->port);
}

std::string HttpServer::url(std::string_view path_and_query) const { return base_url() + std::string(path_and_query); }

std::uint16_t HttpServer::port() const { return impl_->port; }

void HttpServer::route(std::string method, std::string path, Reply reply) {
  // The wrapped handler returns a fresh copy each time, so one fixed reply serves any number of
  // requests.
  route(std::move(method), std::move(path), Handler([reply = std::move(reply)](const RecordedRequest&) { return reply; }));
}

void HttpServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void HttpServer::set_fallback(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(handler);
}

std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

std::size_t HttpServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records.size();
}

std::size_t HttpServer::connections() const { return impl_->accepted.load(); }
std::size_t HttpServer::tls_handshakes() const { return impl_->handshakes.load(); }
std::size_t HttpServer::tls_resumed() const { return impl_->resumed.load(); }

}  // namespace qm::test
