#pragma once
// A real HTTP or HTTPS server on 127.0.0.1 (a free port) inside the test
// process, with scripted replies. Every request is recorded; accepted
// connections and TLS handshakes are counted; keep-alive is honoured, so
// connection reuse by a client is measurable.
//
//   qm::test::HttpServer server;                       // or HttpServer::Scheme::Https
//   server.route("GET", "/ISteamUser/GetFriendList/v1", Reply::json(R"({"friendslist":{}})"));
//   ... point the endpoint at server.base_url() ...
//   EXPECT_EQ(server.requests().at(0).query_value("key"), "KEY");
//
// The HTTPS server uses a self-signed certificate for 127.0.0.1 and localhost
// made when first needed; trust it with `HttpServer::ca_pem()` (the
// `extra_ca_pem` of an http::Client, or
// `steam_api::set_http_client_extra_ca_for_tests`).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;     // "GET"
  std::string target;     // "/path?a=1&b=2", as sent
  std::string path;       // "/path" (not decoded)
  std::string raw_query;  // "a=1&b=2" (not decoded; "" when absent)
  HeaderList query;       // decoded pairs ('+' is a space), in order
  HeaderList headers;     // names in lower case, in order
  std::string body;
  std::size_t connection = 0;  // which accepted connection carried it (1, 2, ...)

  // First value of the header (any case) / query parameter, if present.
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> query_value(std::string_view name) const;
};

struct Reply {
  int status = 200;
  HeaderList headers;  // content-length is added from the body
  std::string body;
  std::chrono::milliseconds delay{0};  // wait before sending anything
  bool drip = false;                   // send the body one byte per drip_interval
  std::chrono::milliseconds drip_interval{100};
  bool endless = false;                // a chunked body: `body` sent again and again until the client goes

  static Reply text(int status, std::string body);
  static Reply json(std::string body, int status = 200);
  // A redirect to `location` (absolute URL or path).
  static Reply redirect(std::string location, int status = 302);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class HttpServer {
 public:
  enum class Scheme { Http, Https };

  explicit HttpServer(Scheme scheme = Scheme::Http);
  // A plain HTTP server on a TCP socket made elsewhere, already bound and
  // listening (another network namespace's, a fixed port), which it takes
  // over; `base_url` names the socket's own address.
  explicit HttpServer(int listening_socket);
  ~HttpServer();  // stops the server and its thread; open connections are closed
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT" (or the given
  // socket's address), without a final slash.
  std::string base_url() const;
  // base_url() + path_and_query ("/x?y=1").
  std::string url(std::string_view path_and_query) const;
  std::uint16_t port() const;

  // Replies to `method` on `path` (the target without its query). Later
  // routes for the same method and path replace earlier ones.
  void route(std::string method, std::string path, Reply reply);
  void route(std::string method, std::string path, Handler handler);
  // Answers every request that no route matches (by default 404 "not found").
  void set_fallback(Handler handler);

  // Every request received so far, in order of arrival.
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Accepted TCP connections so far.
  std::size_t connections() const;
  // Completed TLS handshakes so far (https only), and how many of them
  // resumed an earlier session.
  std::size_t tls_handshakes() const;
  std::size_t tls_resumed() const;

  // The PEM certificate the HTTPS servers of this process present
  // (self-signed, for 127.0.0.1 and localhost).
  static const std::string& ca_pem();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::test
