#pragma once
// Coroutines parked on a condition that another thread makes true: the
// common part of the watch cell, the broadcast and the asynchronous mutex.
//
// The owner keeps its state and a `WaitList` under one mutex. A coroutine
// asks `async_wait_until(core, ready, token)`: `ready` runs under the mutex;
// when it holds, the wait completes at once, otherwise the handler is
// parked until `wake_all` or `wake_one` completes it. A parked wait honours
// per-operation cancellation (it completes with `operation_aborted`), so it
// can race a timer or a socket with `||`. Handlers always run on their own
// executor, never inside the waker's call.
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qm::sync {

// A parked completion handler of signature void(error_code), whatever its
// type; completing it posts it to its own executor.
class WaitHandler {
 public:
  template <class H>
  explicit WaitHandler(H h) : p_(std::make_unique<Impl<H>>(std::move(h))) {}
  void post(boost::system::error_code ec) && {
    auto p = std::move(p_);
    if (p) p->post(ec);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void post(boost::system::error_code ec) = 0;
  };
  template <class H>
  struct Impl final : Base {
    explicit Impl(H handler) : h(std::move(handler)) {}
    void post(boost::system::error_code ec) override {
      auto ex = boost::asio::get_associated_executor(h);
      boost::asio::post(ex, boost::asio::append(std::move(h), ec));
    }
    H h;
  };
  std::unique_ptr<Base> p_;
};

// Runs `h` with `ec` on the handler's own executor.
inline void complete_later(WaitHandler h, boost::system::error_code ec) { std::move(h).post(ec); }

// The parked coroutines of one owner. Every member is called with the
// owner's mutex (`WaitCore::mutex`) held; the handlers taken out are
// completed after it is released.
class WaitList {
 public:
  std::uint64_t park(WaitHandler h) {
    const auto id = ++next_id_;
    parked_.push_back({id, std::move(h)});
    return id;
  }
  // The handler parked under `id`, taken out; none when it was woken already.
  std::optional<WaitHandler> take(std::uint64_t id) {
    for (auto it = parked_.begin(); it != parked_.end(); ++it) {
      if (it->id != id) continue;
      WaitHandler h = std::move(it->handler);
      parked_.erase(it);
      return h;
    }
    return std::nullopt;
  }
  std::vector<WaitHandler> take_all() {
    std::vector<WaitHandler> out;
    out.reserve(parked_.size());
    for (auto& p : parked_) out.push_back(std::move(p.handler));
    parked_.clear();
    return out;
  }
  bool empty() const { return parked_.empty(); }
  // The id of the oldest parked handler (0 when none).
  std::uint64_t front_id() const { return parked_.empty() ? 0 : parked_.front().id; }

 private:
  struct Parked {
    std::uint64_t id;
    WaitHandler handler;
  };
  std::vector<Parked> parked_;
  std::uint64_t next_id_ = 0;
};

// State base of an owner: its mutex, the condition its threads wait on and
// its parked coroutines.
struct WaitCore {
  void on_parked(std::uint64_t) {}
  void on_cancelled(std::uint64_t) {}

  std::mutex mutex;
  std::condition_variable threads;
  WaitList coroutines;

  // Wakes every waiting thread and coroutine. Called with `mutex` held
  // through `lock`, which it releases.
  void wake_all(std::unique_lock<std::mutex>& lock) {
    auto handlers = coroutines.take_all();
    lock.unlock();
    threads.notify_all();
    for (auto& h : handlers) complete_later(std::move(h), {});
  }
};

namespace detail {

// Installed in a parked handler's cancellation slot: completes the handler
// with `operation_aborted` if it is still parked. It only holds the owner
// weakly and does nothing once the handler was woken, so it may stay in the
// slot after the wait has completed.
template <class Core>
struct Canceller {
  std::weak_ptr<Core> core;
  std::uint64_t id;
  void operator()(boost::asio::cancellation_type) const {
    auto c = core.lock();
    if (!c) return;
    std::optional<WaitHandler> h;
    {
      std::lock_guard l(c->mutex);
      h = c->coroutines.take(id);
      if (h) c->on_cancelled(id);
    }
    if (h) complete_later(std::move(*h), boost::asio::error::operation_aborted);
  }
};

}  // namespace detail

// Completes at once with no error when `ready()` holds (checked under the
// mutex), else parks until a wake completes it with no error (the caller
// checks its condition again) or a cancellation with `operation_aborted`.
// `Core` derives from `WaitCore` and has `on_parked(id)` and
// `on_cancelled(id)` (what an owner keeps per parked waiter; often nothing),
// both called under the mutex.
template <class Core, class Ready, class Token>
auto async_wait_until(std::shared_ptr<Core> core, Ready ready, Token&& token) {
  return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
      [](auto handler, std::shared_ptr<Core> c, Ready r) {
        std::unique_lock l(c->mutex);
        if (r()) {
          l.unlock();
          complete_later(WaitHandler(std::move(handler)), {});
          return;
        }
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        const auto id = c->coroutines.park(WaitHandler(std::move(handler)));
        c->on_parked(id);
        if (slot.is_connected()) slot.template emplace<detail::Canceller<Core>>(std::weak_ptr<Core>(c), id);
      },
      token, std::move(core), std::move(ready));
}

}  // namespace qm::sync
