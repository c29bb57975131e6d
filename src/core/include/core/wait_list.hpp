#pragma once
// Coroutines parked on a condition that another thread makes true: the
// common part of the watch cell, the broadcast and the asynchronous mutex.
//
// The owner keeps its state and a `WaitCore` under one mutex. A parked
// coroutine waits on a notifier of its own, one of Asio's thread-safe
// channels: a waker on any thread sends to it, and Asio's own per-operation
// cancellation applies, so the wait can race a timer or a socket with `||`.
// A handler always resumes on its coroutine's executor, never inside the
// waker's call.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qm::sync {

// One parked coroutine's wake-up: sending to it resumes the coroutine.
using Notifier = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// A notifier for the calling coroutine, on its own executor.
inline boost::asio::awaitable<std::shared_ptr<Notifier>> make_notifier() {
  co_return std::make_shared<Notifier>(co_await boost::asio::this_coro::executor, 1);
}

// Waits for `n`; false when the wait was cancelled.
inline boost::asio::awaitable<bool> wait_notified(const std::shared_ptr<Notifier>& n) {
  auto [ec] = co_await n->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return !ec;
}

// State base of an owner: its mutex, the condition its threads wait on and
// the notifiers of its parked coroutines.
struct WaitCore {
  std::mutex mutex;
  std::condition_variable threads;
  std::vector<std::shared_ptr<Notifier>> coroutines;

  // Wakes every waiting thread and coroutine. Called with `mutex` held
  // through `lock`, which it releases.
  void wake_all(std::unique_lock<std::mutex>& lock) {
    auto parked = std::move(coroutines);
    coroutines.clear();
    lock.unlock();
    threads.notify_all();
    for (auto& n : parked) (void)n->try_send(boost::system::error_code{});
  }
};

// Returns once `ready()` holds (checked under the mutex, at once and again
// by the caller after every wake: it returns at the next wake), or throws
// `operation_aborted` when the wait is cancelled first.
template <class Core, class Ready>
boost::asio::awaitable<void> wait_until(std::shared_ptr<Core> core, Ready ready) {
  auto n = co_await make_notifier();
  {
    std::lock_guard l(core->mutex);
    if (ready()) co_return;
    core->coroutines.push_back(n);
  }
  if (co_await wait_notified(n)) co_return;
  {
    std::lock_guard l(core->mutex);
    std::erase(core->coroutines, n);
  }
  throw boost::system::system_error(boost::asio::error::operation_aborted);
}

}  // namespace qm::sync
