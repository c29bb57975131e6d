#pragma once
// The owner of an application's background threads. Every thread started
// here gets a stop token; `stop_all` (and the destructor) requests the stop
// of every one and joins them in reverse order of their start. Nothing is
// detached: a task ends when its body returns, and its thread is joined by
// the next start or by `stop_all`.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace qm::runtime {

class Tasks {
 public:
  using Body = std::function<void(std::stop_token)>;

  Tasks() = default;
  ~Tasks() { stop_all(); }
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // Starts `body` on a thread of its own, named `name` for failure reports.
  // An exception escaping the body is reported (standard error and the
  // error log) under `name`. False once `stop_all` has begun, or when the
  // system cannot make a thread: nothing starts.
  bool start(std::string name, Body body);

  // Stops and joins every task, newest first (each is joined before the
  // next older one is asked to stop). Later starts are refused. Not
  // callable from a task of this owner.
  void stop_all();

  // The same, but waits only until `deadline`: every task is asked to stop
  // at once, those that ended by then are joined, the others stay owned
  // here. True when none is left. Later starts are refused.
  bool stop_all_until(std::chrono::steady_clock::time_point deadline);

  // Tasks started and not yet joined (finished ones are joined lazily).
  std::size_t running() const;

 private:
  struct Task {
    std::string name;
    std::shared_ptr<bool> done;  // set under mutex_ when the body returned
    std::jthread thread;
  };
  void reap_finished_locked(std::list<Task>& out);
  mutable std::mutex mutex_;
  std::condition_variable ended_;  // a body returned
  std::list<Task> tasks_;
  bool stopping_ = false;
};

// Sleeps for `d` unless `stop` is requested first; true when the whole time passed.
bool sleep_for(std::chrono::steady_clock::duration d, std::stop_token stop);

}  // namespace qm::runtime
