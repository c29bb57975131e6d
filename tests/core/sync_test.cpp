// The channels and the lock shared by coroutines and threads: the watch
// cell, the broadcast with its lag report, and the asynchronous mutex.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/async_mutex.hpp"
#include "core/broadcast.hpp"
#include "core/runtime.hpp"
#include "core/watch.hpp"

using namespace qm;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

template <class F>
auto run_on(runtime::Runtime& rt, F f) {
  return asio::co_spawn(rt.io(), std::move(f), asio::use_future);
}

TEST(Watch, CoroutinesAndThreadsSeeTheNewestValueAndTheSendersEnd) {
  runtime::Runtime rt(2, 1);
  auto [tx, rx] = channel::Watch<int>::make(0);
  EXPECT_FALSE(rx.has_changed());

  // A coroutine waits; two sends before it looks again collapse into one change.
  auto rx2 = rx;
  auto seen = run_on(rt, [rx2]() mutable -> asio::awaitable<std::vector<int>> {
    std::vector<int> got;
    while (co_await rx2.changed() == channel::Change::Changed) got.push_back(rx2.borrow_and_update());
    co_return got;
  });
  std::this_thread::sleep_for(20ms);
  tx.send(1);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(tx.send_if_changed(1));  // same value: nobody is woken
  EXPECT_TRUE(tx.send_if_changed(2));

  // A thread waits with a time-out, and a later receiver starts from what it saw.
  EXPECT_EQ(rx.wait_changed(0ms), channel::Change::Changed);
  EXPECT_EQ(rx.borrow_and_update(), 2);
  EXPECT_EQ(rx.wait_changed(10ms), channel::Change::Timeout);
  auto late = tx.subscribe();
  EXPECT_FALSE(late.has_changed());

  {
    auto gone = std::move(tx);  // the sender goes: every wait ends
  }
  EXPECT_EQ(rx.wait_changed(1s), channel::Change::Closed);
  ASSERT_EQ(seen.wait_for(5s), std::future_status::ready);
  const auto got = seen.get();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), 2);
  EXPECT_EQ(late.borrow(), 2);  // the last value stays readable
}

TEST(Watch, AWaitingCoroutineLosesARaceWithATimerCleanly) {
  runtime::Runtime rt(2, 1);
  auto [tx, rx] = channel::Watch<bool>::make(false);
  auto r = run_on(rt, [rx]() mutable -> asio::awaitable<int> {
    asio::steady_timer t(co_await asio::this_coro::executor, 30ms);
    auto first = co_await (rx.changed() || t.async_wait(asio::use_awaitable));
    co_return static_cast<int>(first.index());
  });
  ASSERT_EQ(r.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(r.get(), 1);  // the timer won; the cancelled wait left nothing behind
  tx.send(true);          // no parked waiter is woken any more
  EXPECT_TRUE(rx.has_changed());
}

TEST(Broadcast, ReachesEveryReceiverReportsLagAndEndsWithItsSenders) {
  runtime::Runtime rt(2, 1);
  auto [tx, first] = channel::Broadcast<std::string>::make(16);
  { auto dropped = std::move(first); }
  EXPECT_EQ(tx.send("nobody"), 0u);  // no receiver: dropped

  auto a = tx.subscribe();
  auto b = tx.subscribe();
  auto other = tx;  // a second sender
  EXPECT_EQ(tx.send("one"), 2u);
  EXPECT_EQ(std::get<std::string>(a.try_recv()), "one");

  // b falls 20 values behind a buffer of 16: it is told of the 5 it missed.
  for (int i = 0; i < 20; ++i) other.send("v" + std::to_string(i));
  auto lag = b.try_recv();
  ASSERT_TRUE(std::holds_alternative<channel::Lagged>(lag));
  EXPECT_EQ(std::get<channel::Lagged>(lag).missed, 5u);
  EXPECT_EQ(std::get<std::string>(b.try_recv()), "v4");
  auto a_lag = a.try_recv();  // a had read "one", then missed v0 to v3
  ASSERT_TRUE(std::holds_alternative<channel::Lagged>(a_lag));
  EXPECT_EQ(std::get<channel::Lagged>(a_lag).missed, 4u);
  EXPECT_EQ(std::get<std::string>(a.try_recv()), "v4");

  // A coroutine awaits the next value; a thread waits with a time-out.
  auto c = tx.subscribe();
  auto next = run_on(rt, [&c]() -> asio::awaitable<std::string> {
    auto r = co_await c.recv();
    co_return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "?";
  });
  std::this_thread::sleep_for(20ms);
  tx.send("later");
  ASSERT_EQ(next.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(next.get(), "later");
  EXPECT_TRUE(std::holds_alternative<channel::BroadcastEmpty>(c.recv_for(10ms)));

  // Closed only once every sender is gone and what was sent is read.
  { auto g1 = std::move(tx), g2 = std::move(other); }
  EXPECT_TRUE(std::holds_alternative<channel::BroadcastClosed>(c.recv_for(1s)));
}

TEST(AsyncMutex, ThreadsAndCoroutinesQueueInOneLineAndTryNeverWaits) {
  runtime::Runtime rt(2, 1);
  sync::AsyncMutex<std::vector<std::string>> m;
  auto held = m.lock();
  EXPECT_FALSE(m.try_lock().has_value());

  // A coroutine, then a thread, then a second coroutine queue behind the holder.
  auto c1 = run_on(rt, [&]() -> asio::awaitable<void> {
    auto g = co_await m.async_lock();
    g->push_back("coroutine 1");
  });
  std::this_thread::sleep_for(20ms);
  std::thread t([&] {
    auto g = m.lock();
    g->push_back("thread");
  });
  std::this_thread::sleep_for(20ms);
  // A coroutine that gives up waiting (its timer wins) takes no turn.
  auto quitter = run_on(rt, [&]() -> asio::awaitable<int> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
    auto r = co_await (m.async_lock() || timer.async_wait(asio::use_awaitable));
    co_return static_cast<int>(r.index());
  });
  ASSERT_EQ(quitter.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(quitter.get(), 1);
  auto c2 = run_on(rt, [&]() -> asio::awaitable<void> {
    auto g = co_await m.async_lock();
    g->push_back("coroutine 2");
  });
  std::this_thread::sleep_for(20ms);
  held->push_back("holder");
  held.unlock();  // released on this thread, handed on in arrival order

  ASSERT_EQ(c1.wait_for(5s), std::future_status::ready);
  t.join();
  ASSERT_EQ(c2.wait_for(5s), std::future_status::ready);
  auto g = m.try_lock();
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(**g, (std::vector<std::string>{"holder", "coroutine 1", "thread", "coroutine 2"}));
}

}  // namespace
