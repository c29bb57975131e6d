#pragma once
// What the remote servers of a process run besides the runtime's pools:
// tasks counted while they run (the accept loop, connections, the feed
// tasks), named threads (the media reader) and advertisements being
// withdrawn. Each is joined here, never detached: `wait_for` waits with a
// bound (exit must not hang), the destructor joins whatever is left.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remote/mdns.hpp"

namespace qm::remote {

class Owned {
 public:
  // Held by a task for as long as it runs.
  class Token {
   public:
    Token(Token&& o) noexcept : owner_(std::move(o.owner_)) {}
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    Token& operator=(Token&&) = delete;
    ~Token();

   private:
    friend class Owned;
    explicit Token(std::shared_ptr<Owned> o) : owner_(std::move(o)) {}
    std::shared_ptr<Owned> owner_;
  };

  Owned() = default;
  ~Owned();
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  static Token enter(const std::shared_ptr<Owned>& owned);
  // Starts `body` on a thread named `name`; false when it cannot start.
  bool start_thread(const std::string& name, std::function<void()> body);
  // Keeps an advertisement that was told to shut down until its thread ended.
  void retire(std::unique_ptr<Advertisement> advertisement);
  // Joins the threads that finished and drops the advertisements that ended.
  void reap();
  // Waits until every task, thread and advertisement has ended, at most
  // `bound`, then reaps; true when everything ended.
  bool wait_for(std::chrono::steady_clock::duration bound);
  // Waits, at most `bound`, until the retired advertisements have ended.
  void wait_retired_for(std::chrono::steady_clock::duration bound);

  std::size_t tasks() const;
  std::size_t threads() const;
  std::size_t advertisements() const;

 private:
  struct Thread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  bool all_ended_locked() const;
  bool retired_ended_locked() const;
  template <class Done>
  bool wait_until(std::chrono::steady_clock::duration bound, Done done);
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::size_t tasks_ = 0;
  std::list<Thread> threads_;
  std::vector<std::unique_ptr<Advertisement>> retired_;
};

}  // namespace qm::remote
