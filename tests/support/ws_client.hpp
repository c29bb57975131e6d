#pragma once
// A phone as the remote server sees it: a WebSocket client over TLS on
// Boost.Beast that trusts the server only by its certificate's SHA-256
// fingerprint (the pairing link's "f"), connecting from the peer namespace
// of support/netns.hpp. Every wait is bounded; a failure reads as none.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <sys/socket.h>

#include <chrono>
#include <string_view>
#include <optional>
#include <string>

#include "support/netns.hpp"

namespace qm::test {

// Lower-case hex SHA-256 of a certificate's DER bytes.
inline std::string cert_fingerprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  X509_digest(cert, EVP_sha256(), md, &n);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(HEX[md[i] >> 4]);
    out.push_back(HEX[md[i] & 0xF]);
  }
  return out;
}

class WsClient {
 public:
  using Stream = boost::beast::websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>;

  WsClient() : tls_(boost::asio::ssl::context::tls_client) {}

  // TCP from `source` (in the peer namespace; a loopback source connects to
  // 127.0.0.1 in this one), TLS pinned to `fingerprint`, the upgrade to
  // `path`. `receive_buffer` (bytes), when set, bounds the socket's buffer.
  bool connect(unsigned port, const std::string& fingerprint, const char* source = PEER_ADDRESS,
               const std::string& path = "/", std::chrono::milliseconds within = std::chrono::seconds(5),
               int receive_buffer = 0) {
    namespace ssl = boost::asio::ssl;
    const bool loopback = std::string_view(source).starts_with("127.");
    const int fd = loopback ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : NetNs::peer_socket(AF_INET, SOCK_STREAM);
    if (fd >= 0 && receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (fd < 0 || !connect_socket(fd, source, loopback ? "127.0.0.1" : HOST_ADDRESS, port)) return false;
    boost::asio::ip::tcp::socket s(ioc_);
    boost::system::error_code ec;
    s.assign(boost::asio::ip::tcp::v4(), fd, ec);
    if (ec) return false;
    ws_.emplace(std::move(s), tls_);
    ws_->next_layer().set_verify_mode(ssl::verify_peer);
    ws_->next_layer().set_verify_callback([this, fingerprint](bool, ssl::verify_context& v) {
      X509_STORE_CTX* store = v.native_handle();
      if (X509_STORE_CTX_get_error_depth(store) != 0) return true;
      seen_fingerprint_ = cert_fingerprint(X509_STORE_CTX_get_current_cert(store));
      return seen_fingerprint_ == fingerprint;
    });
    bool ok = false;
    ws_->next_layer().async_handshake(ssl::stream_base::client, [&](boost::system::error_code e) {
      if (e) return;
      ws_->async_handshake("quillmarsh.local", path, [&](boost::system::error_code e2) { ok = !e2; });
    });
    run(within);
    return ok;
  }

  bool send(const std::string& text, std::chrono::milliseconds within = std::chrono::seconds(5)) {
    bool ok = false;
    ws_->text(true);
    ws_->async_write(boost::asio::buffer(text), [&](boost::system::error_code e, std::size_t) { ok = !e; });
    run(within);
    return ok;
  }
  bool send_binary(const std::string& bytes, std::chrono::milliseconds within = std::chrono::seconds(5)) {
    bool ok = false;
    ws_->binary(true);
    ws_->async_write(boost::asio::buffer(bytes), [&](boost::system::error_code e, std::size_t) { ok = !e; });
    run(within);
    return ok;
  }

  // The next text message; none when the stream closed (see `close_code`) or
  // nothing came in time.
  std::optional<std::string> read(std::chrono::milliseconds within = std::chrono::seconds(5)) {
    boost::beast::flat_buffer buf;
    std::optional<std::string> out;
    bool done = false;
    ws_->async_read(buf, [&](boost::system::error_code e, std::size_t) {
      done = true;
      if (e) {
        error_ = e;
        return;
      }
      out = boost::beast::buffers_to_string(buf.data());
    });
    if (!run(within) || !done) timed_out_ = true;
    return out;
  }

  // The close frame the server sent (code 0 when none came).
  unsigned close_code() const { return ws_ ? ws_->reason().code : 0; }
  std::string close_reason() const { return ws_ ? std::string(ws_->reason().reason.c_str()) : std::string(); }
  bool timed_out() const { return timed_out_; }
  boost::system::error_code error() const { return error_; }
  const std::string& seen_fingerprint() const { return seen_fingerprint_; }
  Stream& stream() { return *ws_; }

  // Reads until the stream ends; the close code then (0 when it ended without one).
  unsigned read_until_closed(std::chrono::milliseconds within = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      if (!read(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())) &&
          !timed_out_)
        return close_code();
    }
    return 0;
  }

 private:
  // Runs the pending operations; false when time ran out first (they are
  // then cancelled, and the stream is not to be used again).
  bool run(std::chrono::milliseconds within) {
    ioc_.restart();
    ioc_.run_for(within);
    if (ioc_.stopped()) return true;
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(*ws_).cancel(ignored);
    ioc_.restart();
    ioc_.run_for(std::chrono::milliseconds(200));
    return false;
  }

  boost::asio::io_context ioc_;
  boost::asio::ssl::context tls_;
  std::optional<Stream> ws_;
  std::string seen_fingerprint_;
  boost::system::error_code error_;
  bool timed_out_ = false;
};

}  // namespace qm::test
