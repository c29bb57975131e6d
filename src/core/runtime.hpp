#pragma once
// The task runtime: an asynchronous pool for command bodies, background tasks
// and timers, and a separate pool for work that blocks (file scans, device
// probes). Both pools mark their threads, so code can ask whether it runs on
// the runtime (`is_runtime_thread`).
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace qm::runtime {

class Runtime {
 public:
  Runtime(unsigned async_threads, unsigned blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The context of the asynchronous pool, for timers and sockets.
  boost::asio::io_context& io() { return async_.ctx; }

  template <class F>
  void spawn(F&& f) {
    boost::asio::post(async_.ctx, std::forward<F>(f));
  }
  template <class F>
  void spawn_blocking(F&& f) {
    boost::asio::post(blocking_.ctx, std::forward<F>(f));
  }

  // Runs `f` after `delay` on the asynchronous pool.
  void after(std::chrono::steady_clock::duration delay, std::function<void()> f);

  // Stops both pools and joins their threads; pending work is dropped.
  void shutdown();

 private:
  struct Pool {
    boost::asio::io_context ctx;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
    std::vector<std::thread> threads;
  };
  void start(Pool& p, unsigned n);
  static void stop(Pool& p);
  Pool async_;
  Pool blocking_;
};

// The process-wide runtime, created on first use.
Runtime& global();

// True on a thread of either pool of any runtime.
bool is_runtime_thread();

// Marks the calling thread as a runtime thread (or not); for pools and tests.
void set_runtime_thread(bool on);

}  // namespace qm::runtime
