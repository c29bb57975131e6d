/*
 * A small HTTP server on loopback. One thread accepts connections and gives each its own `serve`
 * thread, which answers requests in turn on the kept-open connection. Requests are numbered across
 * all connections, and that number picks the script, if one is set. The mutex guards scripts,
 * hook, recorded sizes and the connection lists; the counter and the stop flag are atomic.
 */
#include "support/speed_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

namespace qm::test {

namespace {

// One send may take only part of the data, so it loops. MSG_NOSIGNAL turns a vanished client into
// a false result instead of a SIGPIPE that would kill the test process.
bool send_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// None when `bytes=` is absent or ends the target. Reading stops at the first non-digit:
// `bytes=250&x=1` gives 250, `bytes=abc` gives 0.
std::optional<std::uint64_t> bytes_param(std::string_view target) {
  const auto q = target.find("bytes=");
  if (q == std::string_view::npos) return std::nullopt;
  std::uint64_t v = 0;
  std::size_t i = q + 6;
  if (i >= target.size()) return std::nullopt;
  for (; i < target.size() && target[i] >= '0' && target[i] <= '9'; ++i) v = v * 10 + static_cast<unsigned>(target[i] - '0');
  return v;
}

}  // namespace

SpeedServer::SpeedServer(std::uint64_t bits_per_second) : rate_(bits_per_second) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one; `getsockname` reads it back after the bind.
  a.sin_port = 0;
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_fd_, 64);
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters: the acceptor is joined first, so no connection or thread can be added
// afterwards; then the shutdowns wake threads blocked on their sockets. The joins happen outside
// the lock because `serve` takes it too.
SpeedServer::~SpeedServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  acceptor_.join();
  {
    std::lock_guard l(m_);
    for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  // Closed only after the joins, so no thread is left using a descriptor number that could be
  // reused.
  for (int fd : conns_) ::close(fd);
}

std::string SpeedServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void SpeedServer::fail_on(int n, int status, std::string body) {
  std::lock_guard l(m_);
  // A later script for the same request replaces the earlier one.
  scripts_[n] = Script{Script::Kind::Fail, status, std::move(body)};
}
void SpeedServer::stall_on(int n) {
  std::lock_guard l(m_);
  scripts_[n] = Script{Script::Kind::Stall, 0, {}};
}
void SpeedServer::close_on(int n) {
  std::lock_guard l(m_);
  scripts_[n] = Script{Script::Kind::Close, 0, {}};
}
void SpeedServer::on_request(std::function<void(int, std::uint64_t)> hook) {
  std::lock_guard l(m_);
  hook_ = std::move(hook);
}
std::vector<std::uint64_t> SpeedServer::requested_bytes() const {
  std::lock_guard l(m_);
  return sizes_;
}

void SpeedServer::accept_loop() {
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard l(m_);
    conns_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void SpeedServer::serve(int fd) {
  std::string in;
  char buf[4096];
  while (!stopping_) {
    std::size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) return;
      in.append(buf, static_cast<std::size_t>(r));
    }
    const std::string head = in.substr(0, end);
    // Bytes after the head stay in `in` as the start of the next request. Bodies are not expected.
    in.erase(0, end + 4);
    const auto sp1 = head.find(' ');
    const auto sp2 = head.find(' ', sp1 + 1);
    const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    const int n = ++count_;
    const auto bytes = bytes_param(target);

    std::optional<Script> script;
    std::function<void(int, std::uint64_t)> hook;
    {
      std::lock_guard l(m_);
      // A request without a readable size is recorded as 0, so the list keeps an entry for it.
      sizes_.push_back(bytes.value_or(0));
      if (auto it = scripts_.find(n); it != scripts_.end()) script = it->second;
      // Copied so that the hook runs without the lock and may itself call `fail_on` or
      // `requested_bytes`.
      hook = hook_;
    }
    if (hook) hook(n, bytes.value_or(0));

    // Comes before the scripts: a request for another path gets 404 even if its number is
    // scripted.
    if (!bytes || target.rfind("/__down", 0) != 0) {
      const std::string r = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      if (!send_all(fd, r.data(), r.size())) return;
      continue;
    }
    if (script && script->kind == Script::Kind::Fail) {
      const std::string r = "HTTP/1.1 " + std::to_string(script->status) + " Scripted\r\nContent-Type: text/plain\r\nContent-Length: " +
                            std::to_string(script->body.size()) + "\r\n\r\n" + script->body;
      if (!send_all(fd, r.data(), r.size())) return;
      continue;
    }
    const std::string h = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          std::to_string(*bytes) + "\r\n\r\n";
    if (!send_all(fd, h.data(), h.size())) return;

    static const std::string chunk(16384, 'x');
    // Only Stall and Close scripts get this far. Both send half of what the header promised: 500
    // of 1000 bytes.
    const std::uint64_t part = script ? *bytes / 2 : *bytes;
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t sent = 0;
    while (sent < part && !stopping_) {
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), part - sent));
      if (!send_all(fd, chunk.data(), k)) return;
      sent += k;
      if (rate_ > 0) {
        // Each deadline is counted from the start of the body, so late wake-ups do not add up. At
        // 8,000,000 bit/s the first 16384 bytes are due after 16.384 ms.
        const auto due = start + std::chrono::nanoseconds(static_cast<std::int64_t>(sent * 8 * 1'000'000'000.0 / rate_));
        std::this_thread::sleep_until(due);
      }
    }
    if (script && script->kind == Script::Kind::Close) {
      ::shutdown(fd, SHUT_RDWR);
      // The descriptor remains in `conns_`; the destructor closes it.
      return;
    }
    if (script && script->kind == Script::Kind::Stall) {
      // Holds the connection open and silent, discarding input, until the client leaves or the
      // destructor shuts the socket down.
      while (!stopping_ && ::recv(fd, buf, sizeof buf, 0) > 0) {
      }
      return;
    }
  }
}

}  // namespace qm::test
