#pragma once
// A bounded fan-out of blocking calls: work(0..n-1) with at most `limit` calls
// running at a time, started in index order as earlier ones finish, the
// results handed back in the order the calls completed.
//
// The calling thread is one of the workers; the others are jobs on the
// blocking pool of the task runtime. The caller waits until every call has
// finished, so no job outlives the call that started it. A job that starts
// after all the work was taken (the pool was busy) finds nothing to do, and
// when the pool does not run at all the caller does all the work alone.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/runtime.hpp"

namespace qm::friends_playing {

template <class R>
std::vector<std::pair<std::size_t, R>> run_bounded(std::size_t n, std::size_t limit,
                                                   std::function<R(std::size_t)> work) {
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::function<R(std::size_t)> work;
    std::size_t n = 0;
    std::size_t next = 0;
    std::size_t finished = 0;
    std::vector<std::pair<std::size_t, R>> done;
    std::exception_ptr failure;
  };
  auto state = std::make_shared<State>();
  state->work = std::move(work);
  state->n = n;
  state->done.reserve(n);

  // Takes the next index and runs it until none is left.
  auto drain = [](State& s) {
    for (;;) {
      std::size_t i = 0;
      {
        std::lock_guard l(s.m);
        if (s.next >= s.n) return;
        i = s.next++;
      }
      std::optional<R> out;
      std::exception_ptr failure;
      try {
        out.emplace(s.work(i));
      } catch (...) {
        failure = std::current_exception();
      }
      {
        std::lock_guard l(s.m);
        if (out) s.done.emplace_back(i, std::move(*out));
        if (failure && !s.failure) s.failure = failure;
        ++s.finished;
      }
      s.cv.notify_all();
    }
  };

  if (limit == 0) limit = 1;
  const std::size_t helpers = std::min(limit, n) > 0 ? std::min(limit, n) - 1 : 0;
  for (std::size_t h = 0; h < helpers; ++h)
    runtime::global().spawn_blocking([state, drain] { drain(*state); });
  drain(*state);

  std::unique_lock l(state->m);
  state->cv.wait(l, [&] { return state->finished == state->n; });
  if (state->failure) std::rethrow_exception(state->failure);
  return std::move(state->done);
}

}  // namespace qm::friends_playing
