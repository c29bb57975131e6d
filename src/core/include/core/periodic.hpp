#pragma once
// A periodic background task on the runtime: a body that runs on the
// blocking pool, first after `first_delay`, then `interval` after the end of
// each run. Its owner stops it (the exit step paired with the setup step
// that started it); `stop` cancels the wait, asks a running body to stop
// through its stop token, and returns once the body is no longer running.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include <boost/asio/steady_timer.hpp>

#include "core/runtime.hpp"

namespace qm::runtime {

class PeriodicTask {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using Body = std::function<void(std::stop_token)>;

  PeriodicTask(Runtime& rt, Duration first_delay, Duration interval, Body body);
  ~PeriodicTask();  // stops
  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

  // Schedules the first run; a second call does nothing.
  void start();
  // Ends the task: no run starts afterwards; waits for a running body.
  void stop();
  // Runs completed so far (for tests and diagnostics).
  unsigned runs() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qm::runtime
