/*
 * Runs a body again and again, paced by one timer. The cycle goes from `schedule`, which arms the
 * timer through the strand, to `fire`, which hands the body to `spawn_blocking`, and back to
 * `schedule` once the body ends, so runs never overlap. The mutex guards the flags that `stop`
 * waits on, and pending handlers share ownership of the state.
 */
#include "core/periodic.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace qm::runtime {

struct PeriodicTask::State : std::enable_shared_from_this<State> {
  Runtime& rt;
  Duration first_delay;
  Duration interval;
  Body body;
  // The timer is touched only through the strand, so its wait and its
  // cancellation never run at the same time.
  boost::asio::strand<boost::asio::io_context::executor_type> strand;
  boost::asio::steady_timer timer;
  std::stop_source stop;

  mutable std::mutex m;
  std::condition_variable cv;
  bool started = false;
  bool stopped = false;
  bool waiting = false;  // a timer wait is pending
  bool running = false;  // the body is running
  unsigned runs = 0;

  State(Runtime& r, Duration first, Duration every, Body b)
      : rt(r), first_delay(first), interval(every), body(std::move(b)), strand(boost::asio::make_strand(r.io())), timer(strand) {}

  // Called with `m` held.
  void schedule(Duration delay) {
    waiting = true;
    boost::asio::post(strand, [self = shared_from_this(), delay] {
      {
        std::lock_guard l(self->m);
        if (self->stopped) {
          self->waiting = false;
          self->cv.notify_all();
          return;
        }
      }
      self->timer.expires_after(delay);
      self->timer.async_wait(boost::asio::bind_executor(
          self->strand, [self](const boost::system::error_code& ec) { self->fire(ec); }));
    });
  }

  void fire(const boost::system::error_code& ec) {
    {
      std::lock_guard l(m);
      // `waiting` falls and `running` rises under one lock; with a gap between them, `stop` could
      // see both false and return just before the body starts.
      waiting = false;
      if (ec || stopped) {
        cv.notify_all();
        return;
      }
      running = true;
    }
    rt.spawn_blocking([self = shared_from_this()] {
      try {
        self->body(self->stop.get_token());
      } catch (...) {
        // A failing run does not end the schedule.
      }
      std::lock_guard l(self->m);
      self->running = false;
      ++self->runs;
      // The interval counts from the end of a run: with a first delay of 5 s, an interval of 10 s
      // and a body taking 3 s, runs begin at about 5 s and 18 s.
      if (!self->stopped) self->schedule(self->interval);
      self->cv.notify_all();
    });
  }
};

PeriodicTask::PeriodicTask(Runtime& rt, Duration first_delay, Duration interval, Body body)
    : state_(std::make_shared<State>(rt, first_delay, interval, std::move(body))) {}

PeriodicTask::~PeriodicTask() { stop(); }

void PeriodicTask::start() {
  std::lock_guard l(state_->m);
  if (state_->started || state_->stopped) return;
  state_->started = true;
  state_->schedule(state_->first_delay);
}

void PeriodicTask::stop() {
  std::unique_lock l(state_->m);
  state_->stopped = true;
  state_->stop.request_stop();
  // Posted after the arming step on the same strand, the cancellation cannot overtake it; a wait
  // that already expired meets `stopped` in `fire`.
  if (state_->waiting)
    boost::asio::post(state_->strand, [s = state_] { s->timer.cancel(); });
  // Blocks until a run in progress returns, so the body must not call this itself.
  state_->cv.wait(l, [&] { return !state_->waiting && !state_->running; });
}

unsigned PeriodicTask::runs() const {
  std::lock_guard l(state_->m);
  return state_->runs;
}

}  // namespace qm::runtime
