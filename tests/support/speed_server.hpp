#pragma once
// A loopback stand-in for the public speed-test service: GET /__down?bytes=N
// answers N bytes streamed at a set rate. Request n (1-based, counting every
// request) can be scripted to answer a status with a body, to stall after
// the headers and part of the body, or to close the connection part-way.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm::test {

class SpeedServer {
 public:
  // `bits_per_second` paces every body; 0 sends as fast as the socket takes.
  explicit SpeedServer(std::uint64_t bits_per_second = 0);
  ~SpeedServer();
  SpeedServer(const SpeedServer&) = delete;
  SpeedServer& operator=(const SpeedServer&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:PORT"

  void fail_on(int n, int status, std::string body);
  void stall_on(int n);
  void close_on(int n);
  // Called as request n arrives (before anything is answered).
  void on_request(std::function<void(int n, std::uint64_t bytes)> hook);

  int requests() const { return count_.load(); }
  std::vector<std::uint64_t> requested_bytes() const;

 private:
  struct Script {
    enum class Kind { Fail, Stall, Close } kind;
    int status = 0;
    std::string body;
  };
  void accept_loop();
  void serve(int fd);

  std::uint64_t rate_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> count_{0};
  mutable std::mutex m_;
  std::map<int, Script> scripts_;
  std::function<void(int, std::uint64_t)> hook_;
  std::vector<std::uint64_t> sizes_;
  std::vector<int> conns_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace qm::test
