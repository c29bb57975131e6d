#pragma once
// The task runtime: an I/O pool for non-blocking socket work and timers, and
// a separate pool for work that blocks (command bodies, curl, SQLite, file
// scans, device probes). Code on the I/O pool never blocks: it hands a
// blocking step to the other pool (`on_blocking_pool` from a coroutine).
//
// Both pools mark their threads, so code can ask whether it runs on the
// runtime (`is_runtime_thread`) and on which pool. An exception that escapes
// a task is written to standard error and handed to the failure reporter
// (the error log, once it is on) before the pool goes on.
//
// The runtime owns a stop source: long tasks watch `stop_token()`, and
// `shutdown` requests the stop, stops both pools and joins their threads.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace qm::runtime {

class Runtime {
 public:
  Runtime(unsigned io_threads, unsigned blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The context of the I/O pool, for timers and sockets.
  boost::asio::io_context& io() { return io_.ctx; }
  // The context of the blocking pool.
  boost::asio::io_context& blocking() { return blocking_.ctx; }
  unsigned io_threads() const { return io_.size; }

  // A short non-blocking job on the I/O pool.
  template <class F>
  void spawn(F&& f) {
    boost::asio::post(io_.ctx, std::forward<F>(f));
  }
  // A job that may block, on the blocking pool.
  template <class F>
  void spawn_blocking(F&& f) {
    boost::asio::post(blocking_.ctx, std::forward<F>(f));
  }

  // Runs `f` after `delay` on the I/O pool.
  void after(std::chrono::steady_clock::duration delay, std::function<void()> f);

  // Stopped once `shutdown` begins.
  std::stop_token stop_token() const { return stop_.get_token(); }

  // Starts both pools again after `shutdown` (a new stop source; work queued
  // before the shutdown stays dropped). Does nothing while running. For a
  // process that sets an application up again after its exit steps, as tests do.
  void ensure_running();

  // Requests the stop, stops both pools and joins their threads; pending
  // work is dropped. Called on a thread of the runtime itself it only stops
  // the pools; the threads are joined by a later call or the destructor.
  void shutdown();

 private:
  struct Pool {
    boost::asio::io_context ctx;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
    std::vector<std::thread> threads;
    unsigned size = 0;
  };
  enum class Kind { Io, Blocking };
  void start(Pool& p, unsigned n, Kind kind);
  static void stop(Pool& p);
  std::stop_source stop_;
  Pool io_;
  Pool blocking_;
};

// The process-wide runtime, created on first use. Its end is the
// application's exit step (`shutdown`).
Runtime& global();

// True on a thread of either pool of any runtime.
bool is_runtime_thread();
// True on a thread of an I/O pool, or of a blocking pool.
bool is_io_thread();
bool is_blocking_thread();

// Marks the calling thread as a runtime thread (or not); for pools and tests.
void set_runtime_thread(bool on);

// Where an escaped exception goes besides standard error: `module` names
// the owner ("runtime" for a task, the command's module for a command body).
using FailureReporter = void (*)(std::string_view module, std::string_view what);
void set_failure_reporter(FailureReporter reporter);

// Writes "<module>: internal error: <what>" to standard error and hands the
// failure to the reporter. Never throws.
void report_failure(std::string_view module, std::string_view what) noexcept;
// The text of a caught exception ("unknown exception" for a non-std one).
std::string describe(std::exception_ptr e);

// From a coroutine on the I/O pool: runs the blocking `f` on the blocking
// pool of `rt` and resumes the coroutine on its own executor with the result.
// An exception of `f` is rethrown in the coroutine.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_blocking_pool(Runtime& rt, F f) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    co_await boost::asio::co_spawn(
        rt.blocking().get_executor(), [&]() -> boost::asio::awaitable<void> { f(); co_return; },
        boost::asio::use_awaitable);
  } else {
    std::optional<R> out;
    co_await boost::asio::co_spawn(
        rt.blocking().get_executor(), [&]() -> boost::asio::awaitable<void> { out.emplace(f()); co_return; },
        boost::asio::use_awaitable);
    co_return std::move(*out);
  }
}

}  // namespace qm::runtime
