#pragma once
// A small HTTP client on libcurl, safe to share between threads.
//
// One `Client` keeps its connections, TLS sessions and DNS answers across
// requests, so sequential requests to one host reuse one connection and new
// connections resume earlier TLS sessions. TLS peer and host names are always
// verified; the system's proxy variables are honoured; plain http is accepted
// only for loopback hosts; a redirect never leaves https and never carries
// an Authorization header to another host, port or scheme (nor any header of
// a request marked `headers_stay_on_origin`: it is not followed there).
//
// Error messages never contain the URL, a header or a body: URLs carry keys.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  long status = 0;
  Headers headers;  // of the final response; names in lower case, in order received
  std::string body;
  // The first value of the named header (any case), or "" when absent.
  std::string header(std::string_view name) const;
};

// The cap of every collected reply body unless its request says otherwise.
inline constexpr std::size_t DEFAULT_MAX_BODY_BYTES = 16u << 20;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Total time from the start of connecting to the last body byte; the
  // client's default when unset; zero: no total limit (long downloads, which
  // set `stall_timeout` instead).
  std::optional<std::chrono::milliseconds> timeout;
  // Time allowed for connecting (TCP and TLS); libcurl's default when unset.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // The transfer is abandoned (Timeout) when it moves no byte for this long.
  std::optional<std::chrono::seconds> stall_timeout;
  // Asked once the final response's headers are in. Returning false leaves the
  // body unread: the connection is dropped and the response comes back with
  // its status and headers and an empty body.
  std::function<bool(long status)> want_body;
  // Asked after `want_body` with the final response's status and headers
  // (its body still empty); returning false leaves the body unread the same way.
  std::function<bool(const Response& head)> want_body_after_headers;
  // Receives the final response's body piece by piece instead of collecting
  // it in `Response::body`. Returning false aborts the request (Aborted).
  std::function<bool(std::string_view chunk)> on_chunk;
  // The most body bytes collected in `Response::body`: DEFAULT_MAX_BODY_BYTES
  // unless the caller sets its own (0: no cap, for a caller that takes
  // bodies of any size). A longer body ends the request with TooLong: reading
  // stops at the cap, and a reply that announces a longer length is not read
  // at all. A body streamed to `on_chunk` is the receiver's to bound.
  std::size_t max_body_bytes = DEFAULT_MAX_BODY_BYTES;
  // The headers hold a secret that only the request's own origin may see.
  // libcurl repeats custom headers on every redirect (it strips only
  // Authorization and cookies), so a redirect to another scheme, host or
  // port is refused (RedirectRefused) before anything connects there.
  bool headers_stay_on_origin = false;
};


struct HttpError {
  enum class Kind { Connect, Timeout, Tls, TooManyRedirects, RedirectRefused, Aborted, TooLong, Other };
  Kind kind = Kind::Other;
  std::string message;  // never holds the URL, a header or a body
};

// Every request failure is "network_error" to callers.
std::string_view code(const HttpError& e);
std::string_view kind_name(HttpError::Kind k);

class Client {
 public:
  struct Options {
    std::string user_agent;
    std::chrono::milliseconds timeout{10000};
    long max_redirects = 10;
    // PEM certificates trusted in addition to the system's store (tests).
    std::string extra_ca_pem;
  };

  explicit Client(Options options);
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Why the client could not be set up (libcurl or its share object failed
  // to initialise, or `extra_ca_pem` holds no certificate); then every
  // `send` fails with this error.
  const std::optional<HttpError>& init_error() const;

  const Options& options() const;

  // Sends one request and waits for its response. Safe to call from any
  // number of threads at once. A non-2xx status is a response, not an error.
  std::expected<Response, HttpError> send(const Request& request) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::http
