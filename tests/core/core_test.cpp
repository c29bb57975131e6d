#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/guarded.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "support/eventually.hpp"

using namespace qm;
using namespace std::chrono_literals;

TEST(Guarded, PoisonedWhenHolderUnwindsAndNotOtherwise) {
  Guarded<int> g(1);
  { auto l = g.lock(); ASSERT_TRUE(l); **l = 2; }
  EXPECT_FALSE(g.is_poisoned());
  EXPECT_THROW(
      {
        auto l = g.lock();
        **l = 3;
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  EXPECT_TRUE(g.is_poisoned());
  EXPECT_FALSE(g.lock().has_value());
}

TEST(Guarded, AGuardTakenDuringUnwindingDoesNotPoison) {
  Guarded<int> g(0);
  struct Probe {
    Guarded<int>* g;
    ~Probe() { auto l = g->lock(); if (l) **l = 7; }
  };
  try {
    Probe p{&g};
    throw std::runtime_error("x");
  } catch (...) {
  }
  EXPECT_FALSE(g.is_poisoned());
  EXPECT_EQ(**g.lock(), 7);
}

TEST(Clock, UnixSecondsTruncatesAndClampsBefore1970) {
  using std::chrono::system_clock;
  struct Case { std::int64_t ms; std::int64_t want; } cases[] = {
      {-1000, 0}, {-1, 0}, {0, 0}, {999, 0}, {1000, 1}, {1999, 1}, {1'700'000'000'123, 1'700'000'000}};
  for (auto c : cases)
    EXPECT_EQ(clock::unix_secs_of(system_clock::time_point(std::chrono::milliseconds(c.ms))), c.want) << c.ms;
  EXPECT_GT(clock::unix_now_secs(), 1'700'000'000);
}

TEST(Uuid, V4FormatVersionAndVariant) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto u = uuid::v4();
    EXPECT_TRUE(std::regex_match(u, form)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
  std::array<std::uint8_t, 16> ff{};
  ff.fill(0xFF);
  EXPECT_EQ(uuid::format_v4(ff), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

TEST(Json, KeepsInsertionOrderAndParsesWithoutThrowing) {
  Json j;
  j["zeta"] = 1;
  j["alpha"] = 2;
  EXPECT_EQ(dump_json(j), R"({"zeta":1,"alpha":2})");
  EXPECT_FALSE(parse_json("{bad").has_value());
  EXPECT_TRUE(parse_json("[1,2]").has_value());
}

TEST(Runtime, MarksItsThreadsAndRunsTimers) {
  runtime::Runtime rt(2, 2);
  EXPECT_FALSE(runtime::is_runtime_thread());
  auto [tx, rx] = channel::Oneshot<std::pair<bool, bool>>::make();
  auto tx_ptr = std::make_shared<decltype(tx)>(std::move(tx));
  rt.spawn([&rt, tx_ptr] {
    const bool on_async = runtime::is_runtime_thread();
    rt.spawn_blocking([tx_ptr, on_async] { tx_ptr->send({on_async, runtime::is_runtime_thread()}); });
  });
  auto v = rx.recv();
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->first);
  EXPECT_TRUE(v->second);

  std::atomic<int> fired{0};
  const auto start = std::chrono::steady_clock::now();
  std::atomic<long> elapsed_ms{0};
  rt.after(50ms, [&] {
    elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    fired = 1;
  });
  test::eventually([&] { return fired.load(); }, 1s);
  EXPECT_EQ(fired.load(), 1);
  EXPECT_GE(elapsed_ms.load(), 50);
}

TEST(Channel, UnboundedKeepsOrderTimesOutAndCloses) {
  auto [tx, rx] = channel::Unbounded<int>::make();
  for (int i = 0; i < 3; ++i) tx.send(i);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rx.recv(), i);
  auto [v, why] = rx.recv_for(10ms);
  EXPECT_FALSE(v);
  EXPECT_EQ(why, channel::RecvError::Timeout);
  std::thread t([tx2 = channel::Unbounded<int>::Sender(tx)]() mutable { tx2.send(42); });
  t.join();
  EXPECT_EQ(rx.recv(), 42);
  { auto moved = std::move(tx); }
  auto [v2, why2] = rx.recv_for(1s);
  EXPECT_FALSE(v2);
  EXPECT_EQ(why2, channel::RecvError::Closed);
}

TEST(Channel, OneshotReportsADroppedSender) {
  auto [tx, rx] = channel::Oneshot<int>::make();
  { auto gone = std::move(tx); }
  EXPECT_FALSE(rx.recv().has_value());
}
