#include "core/tasks.hpp"

#include <system_error>
#include <vector>

#include "core/runtime.hpp"

namespace qm::runtime {

void Tasks::reap_finished_locked(std::list<Task>& out) {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (*it->done) {
      auto next = std::next(it);
      out.splice(out.end(), tasks_, it);
      it = next;
    } else {
      ++it;
    }
  }
}

bool Tasks::start(std::string name, Body body) {
  std::list<Task> finished;  // joined outside the lock
  {
    std::lock_guard l(mutex_);
    if (stopping_) return false;
    reap_finished_locked(finished);
    auto done = std::make_shared<bool>(false);
    auto& task = tasks_.emplace_back(Task{name, done, {}});
    try {
      task.thread = std::jthread([this, name = std::move(name), done, body = std::move(body)](std::stop_token st) {
        try {
          body(st);
        } catch (...) {
          report_failure(name, describe(std::current_exception()));
        }
        std::lock_guard l2(mutex_);
        *done = true;
        ended_.notify_all();
      });
    } catch (const std::system_error&) {
      // No thread could be made (the system is out of threads or memory).
      tasks_.pop_back();
      return false;
    }
  }
  return true;  // `finished` joins its threads here
}

void Tasks::stop_all() {
  std::list<Task> all;
  {
    std::lock_guard l(mutex_);
    stopping_ = true;
    all.swap(tasks_);
  }
  // Newest first: a task is stopped and joined before any task started
  // before it is asked to stop.
  while (!all.empty()) {
    all.back().thread.request_stop();
    all.back().thread.join();
    all.pop_back();
  }
}

bool Tasks::stop_all_until(std::chrono::steady_clock::time_point deadline) {
  std::list<Task> finished;
  {
    std::unique_lock l(mutex_);
    stopping_ = true;
    for (auto& t : tasks_) t.thread.request_stop();
    ended_.wait_until(l, deadline, [&] {
      for (const auto& t : tasks_)
        if (!*t.done) return false;
      return true;
    });
    reap_finished_locked(finished);
  }
  std::lock_guard l(mutex_);  // `finished` is joined before this returns
  return tasks_.empty();
}

std::size_t Tasks::running() const {
  std::lock_guard l(mutex_);
  std::size_t n = 0;
  for (const auto& t : tasks_)
    if (!*t.done) ++n;
  return n;
}

bool sleep_for(std::chrono::steady_clock::duration d, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock l(m);
  cv.wait_for(l, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace qm::runtime
