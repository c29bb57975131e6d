#pragma once
// A value behind a lock that coroutines await (`async_lock`) and blocking
// code waits for (`lock`), plus a non-waiting `try_lock`. Waiters of both
// kinds queue in one line and are served first come, first served: a
// release hands the lock straight to the oldest waiter, so nobody is
// overtaken. A holder may keep it across waits of its own (a coroutine
// across `co_await`, a blocking body across a network call); the guard may
// be released on any thread.
//
// `lock` blocks its thread: never call it on an I/O-pool thread.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/wait_list.hpp"

namespace qm::sync {

template <class T>
class AsyncMutex {
  // A waiter in line: a thread (no notifier) or a coroutine; `granted` is
  // set, under the lock, when the lock is handed to it.
  struct Ticket {
    std::shared_ptr<Notifier> coroutine;
    std::shared_ptr<bool> granted;
  };
  struct Core : WaitCore {
    template <class... A>
    explicit Core(A&&... a) : value(std::forward<A>(a)...) {}
    T value;
    bool locked = false;
    std::deque<Ticket> line;

    // Hands the lock to the oldest waiter, or frees it. Releases `l`.
    void release(std::unique_lock<std::mutex>& l) {
      if (line.empty()) {
        locked = false;
        l.unlock();
        return;
      }
      Ticket t = std::move(line.front());
      line.pop_front();
      *t.granted = true;
      l.unlock();
      if (t.coroutine)
        (void)t.coroutine->try_send(boost::system::error_code{});
      else
        threads.notify_all();
    }
  };

 public:
  // The holder's access; releasing it (destruction) unlocks.
  class Guard {
   public:
    Guard(Guard&& o) noexcept : c_(std::move(o.c_)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() { unlock(); }
    T& operator*() const { return c_->value; }
    T* operator->() const { return &c_->value; }
    void unlock() {
      if (!c_) return;
      auto c = std::move(c_);
      std::unique_lock l(c->mutex);
      c->release(l);
    }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<Core> c) : c_(std::move(c)) {}
    std::shared_ptr<Core> c_;
  };

  template <class... A>
  explicit AsyncMutex(A&&... a) : c_(std::make_shared<Core>(std::forward<A>(a)...)) {}

  // Waits (blocking the thread) until the lock is this caller's.
  Guard lock() {
    std::unique_lock l(c_->mutex);
    if (!c_->locked) {
      c_->locked = true;
      return Guard(c_);
    }
    auto granted = std::make_shared<bool>(false);
    c_->line.push_back(Ticket{nullptr, granted});
    c_->threads.wait(l, [&] { return *granted; });
    return Guard(c_);
  }

  // From a coroutine: resumes once the lock is this caller's. Cancellable
  // (throws `operation_aborted`, and the lock is not taken; should it have
  // been handed over at that moment, it is passed on to the next in line).
  boost::asio::awaitable<Guard> async_lock() {
    auto c = c_;
    auto n = co_await make_notifier();
    auto granted = std::make_shared<bool>(false);
    {
      std::lock_guard l(c->mutex);
      if (!c->locked) {
        c->locked = true;
        co_return Guard(c);
      }
      c->line.push_back(Ticket{n, granted});
    }
    if (co_await wait_notified(n)) co_return Guard(c);
    {
      std::unique_lock l(c->mutex);
      if (*granted) {
        c->release(l);
      } else {
        std::erase_if(c->line, [&](const Ticket& t) { return t.coroutine == n; });
      }
    }
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }

  // The lock when it is free right now; none when someone holds it.
  std::optional<Guard> try_lock() {
    std::lock_guard l(c_->mutex);
    if (c_->locked) return std::nullopt;
    c_->locked = true;
    return Guard(c_);
  }

 private:
  std::shared_ptr<Core> c_;
};

}  // namespace qm::sync
