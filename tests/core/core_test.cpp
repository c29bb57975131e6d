/*
 * Exercises the concurrency and utility core: the poisoning lock, clock, UUIDs, bounded JSON
 * parsing, the runtime's two thread pools, named tasks and channels. Tests hand results back from
 * other threads through promises, channels and atomics, and wait with time limits where a fault
 * could otherwise hang them. Failure reports go through one process-wide reporter, which a test
 * installs and removes again, and are counted in g_reports. The case that starves a thread of
 * memory runs in a child process, since its limit would otherwise hit the whole test program.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>
#include <tuple>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/guarded.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/tasks.hpp"
#include "core/uuid.hpp"
#include "support/eventually.hpp"

using namespace qm;
using namespace std::chrono_literals;

TEST(Guarded, PoisonedWhenHolderUnwindsAndNotOtherwise) {
  Guarded<int> g(1);
  { auto l = g.lock(); ASSERT_TRUE(l); **l = 2; }
  EXPECT_FALSE(g.is_poisoned());
  // The guard is alive when the exception leaves the block, so its destructor runs during
  // unwinding and marks the value. From then on lock() yields nothing.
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
  // The destructor runs while the exception is already in flight, so the guard is both taken and
  // released during unwinding. A lock that only asked whether an exception is active would poison
  // itself here.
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
  // Fractions are dropped, so 1999 ms gives 1, and times before the epoch give 0 instead of a
  // negative number.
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
  // With every input bit set, only the forced bits differ in the result: the version turns the
  // seventh byte from ff to 4f, and the variant turns the ninth from ff to bf.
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

TEST(Json, RefusesTextsBeyondItsBounds) {
  // Gives n nested empty arrays: nest(2) is "[[]]".
  auto nest = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  struct Case {
    std::string text;
    std::optional<JsonFault> fault;
  } cases[] = {
      {nest(64), std::nullopt},
      {nest(65), JsonFault::too_deep},
      {nest(100'000), JsonFault::too_deep},
      {R"({"a":{"b":[{"c":1}]}})", std::nullopt},
      // Brackets inside strings, also after an escaped quote, are text.
      {"[\"" + std::string(100, '[') + "\\\"{{{{\"]", std::nullopt},
      {"[1,2", JsonFault::malformed},
      {"]]]][1]", JsonFault::malformed},
  };
  // Both parsers must refuse the same texts. Messages show only the first 80 characters because
  // one case is 200,000 long.
  for (const auto& c : cases) {
    auto j = parse_json_bounded(c.text);
    if (c.fault) {
      ASSERT_FALSE(j) << c.text.substr(0, 80);
      EXPECT_EQ(j.error(), *c.fault) << c.text.substr(0, 80);
      EXPECT_FALSE(parse_json(c.text));
    } else {
      EXPECT_TRUE(j) << c.text.substr(0, 80);
    }
  }
  // The bounds are depth, then bytes, and both are inclusive: "[1, 2]" has 6 bytes and fails a
  // limit of 5, while "[1,2]" has exactly 5 and passes.
  EXPECT_EQ(parse_json_bounded("[1, 2]", {64, 5}).error(), JsonFault::too_large);
  EXPECT_TRUE(parse_json_bounded("[1,2]", {64, 5}));
  EXPECT_EQ(parse_json_bounded("[[1]]", {1, 100}).error(), JsonFault::too_deep);
}

TEST(Runtime, MarksItsThreadsAndRunsTimers) {
  runtime::Runtime rt(2, 2);
  EXPECT_FALSE(runtime::is_runtime_thread());
  auto [tx, rx] = channel::Oneshot<std::pair<bool, bool>>::make();
  // Shared ownership lets the outer task and the blocking task nested in it both hold the one
  // sender.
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
  // The callback stores elapsed_ms before fired, so whoever sees fired set also sees the measured
  // time.
  rt.after(50ms, [&] {
    elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    fired = 1;
  });
  test::eventually([&] { return fired.load(); }, 1s);
  EXPECT_EQ(fired.load(), 1);
  EXPECT_GE(elapsed_ms.load(), 50);
}

TEST(Runtime, ACoroutineHandsABlockingStepOverAndResumesOnTheIoPool) {
  runtime::Runtime rt(1, 1);
  std::promise<std::tuple<bool, bool, bool, int>> seen;
  boost::asio::co_spawn(
      rt.io(),
      [&]() -> boost::asio::awaitable<void> {
        const bool before = runtime::is_io_thread();
        bool inside = false;
        // The coroutine suspends here while the lambda runs on the blocking pool. The flags before
        // and after show that it starts and resumes on the I/O pool.
        const int v = co_await runtime::on_blocking_pool(rt, [&] {
          inside = runtime::is_blocking_thread();
          return 41 + 1;
        });
        seen.set_value({before, inside, runtime::is_io_thread(), v});
      },
      [](std::exception_ptr) {});
  auto f = seen.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), std::make_tuple(true, true, true, 42));

  // An exception of the step comes back into the coroutine.
  std::promise<std::string> caught;
  boost::asio::co_spawn(
      rt.io(),
      [&]() -> boost::asio::awaitable<void> {
        try {
          co_await runtime::on_blocking_pool(rt, []() -> int { throw std::runtime_error("step broke"); });
          caught.set_value("nothing");
        } catch (const std::exception& e) {
          caught.set_value(e.what());
        }
      },
      [](std::exception_ptr) {});
  auto c = caught.get_future();
  ASSERT_EQ(c.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(c.get(), "step broke");
}

namespace {
// Shared by the reporters of two tests and not set back to zero, which is why the Tasks test
// compares with a count taken beforehand.
std::atomic<int> g_reports{0};
}

TEST(Runtime, AThrowingTaskIsReportedAndShutdownEndsEveryThread) {
  runtime::set_failure_reporter([](std::string_view module, std::string_view what) {
    if (module == "runtime" && what == "boom") ++g_reports;
  });
  runtime::Runtime rt(2, 2);
  // Taken before shutdown so that the test can watch the same token change state.
  const auto token = rt.stop_token();
  testing::internal::CaptureStderr();
  rt.spawn([] { throw std::runtime_error("boom"); });
  rt.spawn_blocking([] { throw std::runtime_error("boom"); });
  // The two tasks fail on different pools at unknown moments, so this polls for up to about two
  // seconds.
  for (int i = 0; i < 2000 && g_reports < 2; ++i) std::this_thread::sleep_for(1ms);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_reports.load(), 2);
  EXPECT_NE(err.find("runtime: internal error: boom"), std::string::npos) << err;
  // The pools still serve after the failures.
  std::promise<void> alive;
  rt.spawn_blocking([&] { alive.set_value(); });
  EXPECT_EQ(alive.get_future().wait_for(10s), std::future_status::ready);

  EXPECT_FALSE(token.stop_requested());
  rt.shutdown();
  EXPECT_TRUE(token.stop_requested());
  // Removes the reporter so that failures in later tests are not passed to it.
  runtime::set_failure_reporter(nullptr);
}

TEST(Tasks, StoppedAndJoinedNewestFirstAndNothingStartsAfterwards) {
  std::mutex m;
  std::vector<std::string> ended;
  // Makes a task that idles until asked to stop, then records its name. The name is copied into
  // the task; the mutex and the list are held by reference and must outlive it.
  auto task = [&](std::string name) {
    return [&, name](std::stop_token st) {
      while (!st.stop_requested()) std::this_thread::sleep_for(1ms);
      std::lock_guard l(m);
      ended.push_back(name);
    };
  };
  runtime::Tasks tasks;
  ASSERT_TRUE(tasks.start("first", task("first")));
  ASSERT_TRUE(tasks.start("second", task("second")));
  ASSERT_TRUE(tasks.start("quick", [](std::stop_token) {}));
  ASSERT_TRUE(tasks.start("third", task("third")));
  tasks.stop_all();
  // This order is certain only if each task is joined before the next older one is told to stop.
  // "quick" had nothing to record and is missing from the list.
  EXPECT_EQ(ended, (std::vector<std::string>{"third", "second", "first"}));
  EXPECT_EQ(tasks.running(), 0u);
  EXPECT_FALSE(tasks.start("late", task("late")));

  // A task that throws is reported under its name; its owner goes on.
  runtime::set_failure_reporter([](std::string_view module, std::string_view what) {
    if (module == "thrower" && what == "task broke") ++g_reports;
  });
  const int before = g_reports;
  {
    runtime::Tasks owner;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(owner.start("thrower", [](std::stop_token) { throw std::runtime_error("task broke"); }));
    for (int i = 0; i < 2000 && owner.running() > 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("thrower: internal error: task broke"), std::string::npos);
  }
  EXPECT_EQ(g_reports, before + 1);
  runtime::set_failure_reporter(nullptr);

  // A sleep ends early on a stop and says so.
  std::stop_source stop;
  // True means the full time passed. With the stop already requested below, the ten-second sleep
  // returns false without waiting it out.
  EXPECT_TRUE(runtime::sleep_for(1ms, stop.get_token()));
  stop.request_stop();
  EXPECT_FALSE(runtime::sleep_for(10s, stop.get_token()));
}

TEST(Tasks, StopUntilADeadlineJoinsWhatEndedAndKeepsTheRest) {
  std::atomic<bool> release{false};
  auto* tasks = new runtime::Tasks;  // freed once the stubborn task ended
  ASSERT_TRUE(tasks->start("obedient", [](std::stop_token st) { runtime::sleep_for(10s, st); }));
  // Ignores its stop token and ends only when release is set, which makes the first deadline pass.
  ASSERT_TRUE(tasks->start("stubborn", [&](std::stop_token) {
    while (!release) std::this_thread::sleep_for(1ms);
  }));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(tasks->stop_all_until(t0 + 100ms));
  // The lower bound shows that the stubborn task was given the whole 100 ms, the upper one that
  // the call did not go on waiting for it.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(tasks->running(), 1u);
  // New tasks are refused from the first stop on, even though that stop did not finish.
  EXPECT_FALSE(tasks->start("late", [](std::stop_token) {}));
  release = true;
  EXPECT_TRUE(tasks->stop_all_until(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(tasks->running(), 0u);
  delete tasks;
}

// In a child process: leaves less address space than a thread stack takes,
// then starts a task. Exit 0 when the start was refused and nothing is kept.
[[noreturn]] void start_without_room_for_a_thread() {
  std::size_t pages = 0;
  // The first field of statm is the size of the process's address space in pages.
  std::ifstream("/proc/self/statm") >> pages;
  const auto used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  rlimit limit{};
  // Leaves 1 MiB of room. With 100 MiB in use the limit becomes 101 MiB, too little for a usual 8
  // MiB thread stack.
  limit.rlim_cur = limit.rlim_max = used + (1u << 20);
  if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
  runtime::Tasks tasks;
  const bool started = tasks.start("starved", [](std::stop_token) {});
  // _exit ends the child without running destructors or exit handlers. Codes 1, 2 and 3 tell apart
  // a thread that did start, a task left behind and a limit that could not be set.
  _exit(started ? 1 : tasks.running() == 0 ? 0 : 2);
}

// A thread the system cannot make is a refused start, not an exception out
// of the caller.
TEST(Tasks, AThreadThatCannotBeMadeIsARefusedStart) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs the address space this test takes away";
#else
  EXPECT_EXIT(start_without_room_for_a_thread(), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(Channel, UnboundedKeepsOrderTimesOutAndCloses) {
  auto [tx, rx] = channel::Unbounded<int>::make();
  for (int i = 0; i < 3; ++i) tx.send(i);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rx.recv(), i);
  auto [v, why] = rx.recv_for(10ms);
  EXPECT_FALSE(v);
  EXPECT_EQ(why, channel::RecvError::Timeout);
  // The thread owns a copy of the sender, and that copy is gone after join. This leaves tx as the
  // last sender for the step below.
  std::thread t([tx2 = channel::Unbounded<int>::Sender(tx)]() mutable { tx2.send(42); });
  t.join();
  EXPECT_EQ(rx.recv(), 42);
  { auto moved = std::move(tx); }
  // The last sender died with the block above, so the reason is Closed, not Timeout.
  auto [v2, why2] = rx.recv_for(1s);
  EXPECT_FALSE(v2);
  EXPECT_EQ(why2, channel::RecvError::Closed);
}

TEST(Channel, OneshotReportsADroppedSender) {
  auto [tx, rx] = channel::Oneshot<int>::make();
  { auto gone = std::move(tx); }
  // With the sender gone, recv returns empty instead of waiting for a value that cannot come.
  EXPECT_FALSE(rx.recv().has_value());
}
