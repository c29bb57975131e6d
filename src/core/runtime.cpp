#include "core/runtime.hpp"

#include <algorithm>

namespace qm::runtime {

namespace {
thread_local bool t_runtime_thread = false;
}

bool is_runtime_thread() { return t_runtime_thread; }
void set_runtime_thread(bool on) { t_runtime_thread = on; }

Runtime::Runtime(unsigned async_threads, unsigned blocking_threads) {
  start(async_, std::max(1u, async_threads));
  start(blocking_, std::max(1u, blocking_threads));
}

Runtime::~Runtime() { shutdown(); }

void Runtime::start(Pool& p, unsigned n) {
  p.guard = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
      p.ctx.get_executor());
  for (unsigned i = 0; i < n; ++i) {
    p.threads.emplace_back([&ctx = p.ctx] {
      set_runtime_thread(true);
      for (;;) {
        try {
          ctx.run();
          break;
        } catch (...) {
          // A task that throws must not take the pool down with it.
        }
      }
    });
  }
}

void Runtime::stop(Pool& p) {
  if (p.guard) p.guard.reset();
  p.ctx.stop();
  for (auto& t : p.threads) {
    if (t.joinable()) {
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else
        t.join();
    }
  }
  p.threads.clear();
}

void Runtime::shutdown() {
  stop(async_);
  stop(blocking_);
}

void Runtime::after(std::chrono::steady_clock::duration delay, std::function<void()> f) {
  auto timer = std::make_shared<boost::asio::steady_timer>(async_.ctx, delay);
  timer->async_wait([timer, f = std::move(f)](const boost::system::error_code& ec) {
    if (!ec) f();
  });
}

Runtime& global() {
  static Runtime* rt = [] {
    const unsigned hw = std::max(2u, std::thread::hardware_concurrency());
    // Intentionally never destroyed: background tasks run until the process ends.
    return new Runtime(std::max(4u, hw), 32);
  }();
  return *rt;
}

}  // namespace qm::runtime
