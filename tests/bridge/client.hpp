#pragma once
// A small blocking HTTP and WebSocket client for the bridge's tests.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qm::test {

struct HttpAnswer {
  int status = 0;
  std::string body;
  std::string content_type;
  std::string csp;
  std::string outcome;  // of a page call: "resolved" or "rejected"
  std::string events;   // of a page call: the last event sent before it
};

inline HttpAnswer http_request(std::uint16_t port, boost::beast::http::verb verb, const std::string& target,
                               const std::vector<std::pair<std::string, std::string>>& headers, std::string body = {},
                               std::string host = {}) {
  namespace net = boost::asio;
  namespace http = boost::beast::http;
  net::io_context ioc;
  boost::beast::tcp_stream stream(ioc);
  stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = std::move(body);
  // Derives Content-Length from the body, so it has to follow the body's assignment.
  req.prepare_payload();
  http::write(stream, req);
  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  // Beast's default limit for a response body is 8 MiB, and the transport test reads an answer of
  // just over 30 MiB.
  parser.body_limit(256u << 20);
  http::read(stream, buf, parser);
  auto res = parser.release();
  boost::beast::error_code ec;
  // The answer is already read, so a failed shutdown is ignored instead of thrown.
  stream.socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
  return {static_cast<int>(res.result_int()),          std::move(res.body()),
          std::string(res[http::field::content_type]),  std::string(res["Content-Security-Policy"]),
          std::string(res["Quillmarsh-Outcome"]),       std::string(res["Quillmarsh-Events"])};
}

}  // namespace qm::test
