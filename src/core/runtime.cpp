/*
 * Runs two thread pools, one for I/O and one for blocking work, each an Asio context served by its
 * own threads. `start` fills a pool and `stop` ends it; `shutdown` and `ensure_running` apply them
 * to both. A thread-local mark tells which kind of pool a thread serves, and exceptions escaping a
 * task go to standard error and then to the installed reporter.
 */
#include "core/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

namespace qm::runtime {

namespace {
enum class Mark { None, Io, Blocking, Other };
thread_local Mark t_mark = Mark::None;
std::atomic<FailureReporter> g_reporter{nullptr};
}  // namespace

bool is_runtime_thread() { return t_mark != Mark::None; }
bool is_io_thread() { return t_mark == Mark::Io; }
bool is_blocking_thread() { return t_mark == Mark::Blocking; }
void set_runtime_thread(bool on) { t_mark = on ? Mark::Other : Mark::None; }

void set_failure_reporter(FailureReporter reporter) { g_reporter.store(reporter); }

std::string describe(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
  }
  return "unknown exception";
}

void report_failure(std::string_view module, std::string_view what) noexcept {
  std::fprintf(stderr, "%.*s: internal error: %.*s\n", static_cast<int>(module.size()), module.data(),
               static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  if (auto r = g_reporter.load()) {
    try {
      // An exception leaving this `noexcept` function would end the process, so the reporter's own
      // are dropped.
      r(module, what);
    } catch (...) {
    }
  }
}

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads) {
  start(io_, std::max(1u, io_threads), Kind::Io);
  start(blocking_, std::max(1u, blocking_threads), Kind::Blocking);
}

Runtime::~Runtime() { shutdown(); }

void Runtime::start(Pool& p, unsigned n, Kind kind) {
  // The guard keeps `run` from returning while the pool has no work.
  p.guard = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
      p.ctx.get_executor());
  p.size = n;
  for (unsigned i = 0; i < n; ++i) {
    p.threads.emplace_back([&ctx = p.ctx, kind] {
      t_mark = kind == Kind::Io ? Mark::Io : Mark::Blocking;
      for (;;) {
        try {
          ctx.run();
          break;
        } catch (...) {
          // A task that throws must not take the pool down with it, nor vanish.
          report_failure("runtime", describe(std::current_exception()));
        }
      }
    });
  }
}

void Runtime::stop(Pool& p) {
  if (p.guard) p.guard.reset();
  // Handlers not yet begun stay queued in the context and can run after a restart by
  // `ensure_running`.
  p.ctx.stop();
  const auto self = std::this_thread::get_id();
  // A thread cannot join itself, so a shutdown called from a pool's own thread stops that pool
  // without joining it.
  const bool on_pool = std::any_of(p.threads.begin(), p.threads.end(), [&](auto& t) { return t.get_id() == self; });
  if (on_pool) return;  // joined later, from outside the pool
  for (auto& t : p.threads)
    if (t.joinable()) t.join();
  p.threads.clear();
}

void Runtime::shutdown() {
  stop_.request_stop();
  stop(io_);
  stop(blocking_);
}

void Runtime::ensure_running() {
  if (!stop_.stop_requested()) return;
  // A stop source cannot be reset; tokens handed out earlier stay stopped.
  stop_ = std::stop_source();
  for (Pool* p : {&io_, &blocking_}) {
    p->ctx.restart();
    start(*p, p->size, p == &io_ ? Kind::Io : Kind::Blocking);
  }
}

void Runtime::after(std::chrono::steady_clock::duration delay, std::function<void()> f) {
  auto timer = std::make_shared<boost::asio::steady_timer>(io_.ctx, delay);
  // The handler holds the timer; otherwise leaving `after` would destroy it, which cancels the
  // wait, and `f` would never run.
  timer->async_wait([timer, f = std::move(f)](const boost::system::error_code& ec) {
    if (!ec) f();
  });
}

Runtime& global() {
  static Runtime* rt = [] {
    // `hardware_concurrency` may report 0, which ends as 4 I/O threads below; 16 stays 16.
    const unsigned hw = std::max(2u, std::thread::hardware_concurrency());
    // Not destroyed at static destruction: the exit step shuts it down, and
    // work still queued then (a late error-log upload) must never run
    // against objects already gone.
    return new Runtime(std::max(4u, hw), 32);
  }();
  return *rt;
}

}  // namespace qm::runtime
