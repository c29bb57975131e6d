/*
 * Counts running tasks and keeps threads and retired advertisements, so that their owner can wait
 * a bounded time for them to end. One mutex guards all three, and a task or thread that ends wakes
 * the waiters through cv_. Waiting also reaps: finished threads are joined and ended
 * advertisements destroyed. The destructor joins whatever is left, without a bound.
 */
#include "remote/owned.hpp"

#include <pthread.h>

#include "core/runtime.hpp"

namespace qm::remote {

Owned::Token::~Token() {
  if (!owner_) return;
  {
    std::lock_guard l(owner_->m_);
    --owner_->tasks_;
  }
  owner_->cv_.notify_all();
}

Owned::Token Owned::enter(const std::shared_ptr<Owned>& owned) {
  std::lock_guard l(owned->m_);
  ++owned->tasks_;
  return Token(owned);
}

bool Owned::start_thread(const std::string& name, std::function<void()> body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t;
  try {
    // The thread uses this object until its last line, so the object must not go before the thread
    // is joined; the destructor sees to that.
    t = std::thread([this, name, done, body = std::move(body)] {
      // Linux allows a thread name 15 characters and the closing zero; a longer one would be
      // refused, not cut.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      try {
        // An exception that left the thread function would end the whole process, so it is
        // reported here.
        body();
      } catch (...) {
        runtime::report_failure(name, runtime::describe(std::current_exception()));
      }
      {
        // Set under the lock, so that the end cannot slip in between a waiter's check and its
        // sleep.
        std::lock_guard l(m_);
        *done = true;
      }
      cv_.notify_all();
    });
  } catch (const std::system_error&) {
    return false;
  }
  std::lock_guard l(m_);
  threads_.push_back({std::move(t), std::move(done)});
  return true;
}

void Owned::retire(std::unique_ptr<Advertisement> advertisement) {
  if (!advertisement) return;
  std::lock_guard l(m_);
  retired_.push_back(std::move(advertisement));
}

void Owned::reap() {
  std::list<Thread> finished;
  std::vector<std::unique_ptr<Advertisement>> ended;
  {
    std::lock_guard l(m_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      auto next = std::next(it);
      // splice moves the node without copying the thread; next was taken beforehand because it now
      // belongs to the other list.
      if (*it->done) finished.splice(finished.end(), threads_, it);
      it = next;
    }
    for (auto& a : retired_)
      if (a->ended()) ended.push_back(std::move(a));
    // The advertisements moved out above have left null pointers behind.
    std::erase(retired_, nullptr);
  }
  for (auto& t : finished) t.thread.join();  // outside the lock: they have returned
  // `ended` goes here, joining threads that have nothing left to do.
}

bool Owned::retired_ended_locked() const {
  for (const auto& a : retired_)
    if (!a->ended()) return false;
  return true;
}

bool Owned::all_ended_locked() const {
  if (tasks_ != 0) return false;
  for (const auto& t : threads_)
    if (!*t.done) return false;
  return retired_ended_locked();
}

template <class Done>
bool Owned::wait_until(std::chrono::steady_clock::duration bound, Done done) {
  // done is called with m_ held and must not lock it again. It is asked at least once, so a bound
  // of zero still gives the present state.
  const auto until = std::chrono::steady_clock::now() + bound;
  bool ended;
  {
    std::unique_lock l(m_);
    // Advertisements do not signal their end: look again every few milliseconds.
    while (!(ended = done()) && std::chrono::steady_clock::now() < until)
      cv_.wait_until(l, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)));
  }
  reap();
  return ended;
}

bool Owned::wait_for(std::chrono::steady_clock::duration bound) {
  return wait_until(bound, [this] { return all_ended_locked(); });
}

void Owned::wait_retired_for(std::chrono::steady_clock::duration bound) {
  (void)wait_until(bound, [this] { return retired_ended_locked(); });
}

std::size_t Owned::tasks() const {
  std::lock_guard l(m_);
  return tasks_;
}
std::size_t Owned::threads() const {
  std::lock_guard l(m_);
  return threads_.size();
}
std::size_t Owned::advertisements() const {
  std::lock_guard l(m_);
  return retired_.size();
}

Owned::~Owned() {
  std::list<Thread> all;
  std::vector<std::unique_ptr<Advertisement>> retired;
  {
    std::lock_guard l(m_);
    all.swap(threads_);
    // The lists are emptied under the lock but joined outside it, because a thread that is ending
    // needs m_ to set its flag.
    retired.swap(retired_);
  }
  for (auto& t : all)
    if (t.thread.joinable()) t.thread.join();
  retired.clear();
}

}  // namespace qm::remote
