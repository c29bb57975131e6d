#pragma once
// Polling with a bounded wait, for conditions another thread or process makes
// true: asks `done` every `step` until it answers true or `timeout` passes.
#include <chrono>
#include <thread>

namespace qm::test {

// True as soon as `done()` is true; false when it is still false after `timeout`
// (it is asked one last time at the end).
template <class Done>
bool eventually(Done&& done, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  return static_cast<bool>(done());
}

}  // namespace qm::test
