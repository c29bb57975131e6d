#pragma once
// Helpers of the Steam debugging-endpoint tests: the endpoint record pointed
// at a fake for one test, and a stand-in Steam page run by Node.js
// (steam_page.js) that evaluates the expressions the back end sends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>

#include "core/endpoints.hpp"
#include "core/json.hpp"
#include "support/fake_devtools.hpp"

extern char** environ;

namespace qm::test {

// The debugging endpoint at `base` until destruction.
class DevToolsAt {
 public:
  explicit DevToolsAt(std::string base) {
    auto e = endpoints::current();
    e.steam_devtools = std::move(base);
    endpoints::set(std::move(e));
  }
  ~DevToolsAt() { endpoints::reset(); }
  DevToolsAt(const DevToolsAt&) = delete;
  DevToolsAt& operator=(const DevToolsAt&) = delete;
};

// A base URL on which nothing listens.
inline std::string refused_base() {
  std::string base;
  {
    FakeDevTools gone;
    base = gone.base_url();
  }
  return base;
}

// Node.js running steam_page.js with a page layout; one evaluation at a time.
class NodePage {
 public:
  static bool available() { return ::access(QM_NODE_PATH, X_OK) == 0; }

  explicit NodePage(const Json& layout = Json::object()) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    std::string node = QM_NODE_PATH, script = QM_STEAM_PAGE_JS, arg = dump_json(layout);
    char* argv[] = {node.data(), script.data(), arg.data(), nullptr};
    if (posix_spawn(&pid_, node.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~NodePage() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  NodePage(const NodePage&) = delete;
  NodePage& operator=(const NodePage&) = delete;

  // Evaluates `expression` (after replacing the page's data with `page`
  // when given); the page's answer, or null when Node did not answer.
  Json evaluate(const std::string& expression, const Json& page = nullptr) {
    std::lock_guard l(m_);
    Json request = Json::object();
    request["expression"] = expression;
    if (!page.is_null()) request["page"] = page;
    const std::string line = dump_json(request) + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        auto answer = parse_json(buffer_.substr(0, nl));
        buffer_.erase(0, nl + 1);
        last_ = answer.value_or(Json(nullptr));
        return last_;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The last answer (its "calls" and "loads").
  Json last() const {
    std::lock_guard l(m_);
    return last_;
  }

  // The fake endpoint's evaluations answered by this page, as a DevTools
  // page answers them.
  EvaluateScript script() {
    return [this](const Json& request) {
      const std::string expression = request["params"]["expression"].get<std::string>();
      Json answer = evaluate(expression);
      if (!answer.is_object()) return std::vector<WsStep>{WsStep::close()};
      if (answer["exception"].is_string()) return std::vector<WsStep>{WsStep::exception(answer["exception"])};
      return std::vector<WsStep>{WsStep::reply(answer.value("value", Json(nullptr)))};
    };
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
  mutable std::mutex m_;
  Json last_;
};

}  // namespace qm::test
