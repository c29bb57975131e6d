#pragma once
// A monotonic clock that only moves when the test says so, and sleeps on it.
//
// Stepped (the default): `sleep` blocks until `advance` has moved the clock
// past its end or the stop is requested, so a thread under test runs one
// cycle per `advance`; `wait_sleepers(n)` waits in real time until n sleeps
// have begun, i.e. until the thread has finished its cycle. Auto-advancing
// (`VirtualClock(VirtualClock::AutoAdvance)`): `sleep` moves the clock on by
// its duration and returns at once, for code driven step by step on the
// test's own thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

namespace qm::test {

class VirtualClock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;
  enum Mode { Stepped, AutoAdvance };

  explicit VirtualClock(Mode mode = Stepped) : mode_(mode) {}

  time_point now() const {
    std::lock_guard l(m_);
    return now_;
  }

  void advance(duration d) {
    std::lock_guard l(m_);
    now_ += d;
    cv_.notify_all();
  }

  // True when the whole time passed, false when the stop came first.
  bool sleep(duration d, std::stop_token stop) {
    std::unique_lock l(m_);
    ++sleeps_;
    slept_.push_back(d);
    cv_.notify_all();
    if (mode_ == AutoAdvance) {
      now_ += d;
      return !stop.stop_requested();
    }
    const time_point until = now_ + d;
    return cv_.wait(l, stop, [&] { return now_ >= until; });
  }

  // Waits up to 10 s of real time until `n` sleeps have begun in all.
  bool wait_sleepers(int n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return sleeps_ >= n; });
  }

  int sleeps() const {
    std::lock_guard l(m_);
    return sleeps_;
  }
  // Every sleep's duration, in order.
  std::vector<duration> slept() const {
    std::lock_guard l(m_);
    return slept_;
  }

  std::function<time_point()> now_fn() {
    return [this] { return now(); };
  }
  std::function<bool(duration, std::stop_token)> sleep_fn() {
    return [this](duration d, std::stop_token stop) { return sleep(d, stop); };
  }

 private:
  const Mode mode_;
  mutable std::mutex m_;
  std::condition_variable_any cv_;
  time_point now_{std::chrono::hours(1000)};
  int sleeps_ = 0;
  std::vector<duration> slept_;
};

}  // namespace qm::test
