#pragma once
// A watch channel: one current value with a version. Sending replaces the
// value, advances the version and wakes every receiver; a receiver reads the
// current value whenever it likes and waits until the version moves past
// the one it has seen. Coroutines await the change (`changed`), threads
// wait for it (`wait_changed`, with a time-out). The wait also ends when
// the sending end is gone. A slow reader never queues anything: it only
// ever sees the newest value.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "core/wait_list.hpp"

namespace qm::channel {

enum class Change { Changed, Closed, Timeout };

template <class T>
class Watch {
  struct State : sync::WaitCore {
    explicit State(T v) : value(std::move(v)) {}
    T value;
    std::uint64_t version = 0;
    bool sender_gone = false;
  };

 public:
  class Receiver;

  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& o) noexcept {
      if (this != &o) {
        close();
        s_ = std::move(o.s_);
      }
      return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(); }

    // Replaces the value, advances the version and wakes every receiver
    // (also when none is left).
    void send(T v) {
      std::unique_lock l(s_->mutex);
      s_->value = std::move(v);
      ++s_->version;
      s_->wake_all(l);
    }
    // Like `send`, but only when `v` differs from the current value; true
    // when it was sent.
    bool send_if_changed(T v) {
      std::unique_lock l(s_->mutex);
      if (s_->value == v) return false;
      s_->value = std::move(v);
      ++s_->version;
      s_->wake_all(l);
      return true;
    }
    // A copy of the current value.
    T borrow() const {
      std::lock_guard l(s_->mutex);
      return s_->value;
    }
    // A new receiver that has seen the current value.
    Receiver subscribe() const {
      std::lock_guard l(s_->mutex);
      return Receiver(s_, s_->version);
    }
    explicit operator bool() const { return s_ != nullptr; }

   private:
    void close() {
      if (!s_) return;
      std::unique_lock l(s_->mutex);
      s_->sender_gone = true;
      s_->wake_all(l);
      s_.reset();
    }
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    Receiver(std::shared_ptr<State> s, std::uint64_t seen) : s_(std::move(s)), seen_(seen) {}
    // A copy shares the channel and starts from this receiver's seen mark.
    Receiver(const Receiver&) = default;
    Receiver& operator=(const Receiver&) = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;

    // A copy of the current value; the seen mark stays.
    T borrow() const {
      std::lock_guard l(s_->mutex);
      return s_->value;
    }
    // Calls `f` with the current value under the channel's lock (keep it short).
    template <class F>
    decltype(auto) read(F&& f) const {
      std::lock_guard l(s_->mutex);
      return std::forward<F>(f)(static_cast<const T&>(s_->value));
    }
    // A copy of the current value, marked as seen.
    T borrow_and_update() {
      std::lock_guard l(s_->mutex);
      seen_ = s_->version;
      return s_->value;
    }
    // Marks the current value as seen without reading it.
    void mark_seen() {
      std::lock_guard l(s_->mutex);
      seen_ = s_->version;
    }
    // True when a value newer than the seen mark is there.
    bool has_changed() const {
      std::lock_guard l(s_->mutex);
      return s_->version != seen_;
    }
    bool sender_gone() const {
      std::lock_guard l(s_->mutex);
      return s_->sender_gone;
    }

    // From a coroutine: Changed once a value newer than the seen mark is
    // there (at once when one already is), Closed when the sender is gone
    // first. The seen mark does not move. Cancellable (throws
    // `operation_aborted`).
    boost::asio::awaitable<Change> changed() {
      auto s = s_;
      const std::uint64_t seen = seen_;
      for (;;) {
        {
          std::lock_guard l(s->mutex);
          if (s->version != seen) co_return Change::Changed;
          if (s->sender_gone) co_return Change::Closed;
        }
        co_await sync::wait_until(s, [st = s.get(), seen] { return st->version != seen || st->sender_gone; });
      }
    }

    // From a thread: the same as `changed`, waiting at most `timeout`.
    Change wait_changed(std::chrono::steady_clock::duration timeout) const {
      std::unique_lock l(s_->mutex);
      const bool woke = s_->threads.wait_for(l, timeout, [&] { return s_->version != seen_ || s_->sender_gone; });
      if (!woke) return Change::Timeout;
      return s_->version != seen_ ? Change::Changed : Change::Closed;
    }
    Change wait_changed() const {
      std::unique_lock l(s_->mutex);
      s_->threads.wait(l, [&] { return s_->version != seen_ || s_->sender_gone; });
      return s_->version != seen_ ? Change::Changed : Change::Closed;
    }

   private:
    std::shared_ptr<State> s_;
    std::uint64_t seen_;
  };

  // A channel holding `initial`; the receiver has seen it.
  static std::pair<Sender, Receiver> make(T initial) {
    auto s = std::make_shared<State>(std::move(initial));
    return {Sender(s), Receiver(s, 0)};
  }
};

}  // namespace qm::channel
