#pragma once
// A broadcast channel: every value sent reaches every receiver that exists
// at the time of the send. It keeps the last `capacity` values; a receiver
// that falls further behind is told how many it missed (`Lagged`) and goes
// on from the oldest value still kept. Senders are copied freely; receivers
// are made from a sender (`subscribe`) and start with the next value sent.
// Once every sender is gone, a receiver reads what is left, then Closed.
// Coroutines await the next value (`recv`), threads wait for it
// (`recv_for`).
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/wait_list.hpp"

namespace qm::channel {

// What a receiver gets: a value, the number of values it missed, or the end.
struct Lagged {
  std::uint64_t missed;
};
struct BroadcastClosed {};
struct BroadcastEmpty {};  // try_recv and recv_for only: nothing new (yet)

template <class T>
using Received = std::variant<T, Lagged, BroadcastClosed, BroadcastEmpty>;

template <class T>
class Broadcast {
  struct State : sync::WaitCore {
    explicit State(std::size_t cap) : slots(cap) {}
    std::vector<std::optional<T>> slots;  // value of sequence n at n % capacity
    std::uint64_t tail = 0;               // sequence of the next value sent
    std::size_t senders = 0;
    std::size_t receivers = 0;

    std::uint64_t oldest() const { return tail > slots.size() ? tail - slots.size() : 0; }
    // The next thing for a receiver at `next`; none when it has to wait.
    std::optional<Received<T>> next_for(std::uint64_t& next) const {
      if (next < oldest()) {
        const std::uint64_t missed = oldest() - next;
        next = oldest();
        return Received<T>(Lagged{missed});
      }
      if (next < tail) {
        Received<T> r(std::in_place_index<0>, *slots[next % slots.size()]);
        ++next;
        return r;
      }
      if (senders == 0) return Received<T>(BroadcastClosed{});
      return std::nullopt;
    }
  };

 public:
  class Receiver;

  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {
      std::lock_guard l(s_->mutex);
      ++s_->senders;
    }
    Sender(const Sender& o) : Sender(o.s_) {}
    Sender& operator=(const Sender& o) {
      if (this != &o) {
        Sender copy(o);
        std::swap(s_, copy.s_);
      }
      return *this;
    }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender&& o) noexcept {
      std::swap(s_, o.s_);
      return *this;
    }
    ~Sender() {
      if (!s_) return;
      std::unique_lock l(s_->mutex);
      if (--s_->senders == 0) s_->wake_all(l);
    }

    // Sends `v` to every current receiver; the number of receivers it
    // reaches (0: nobody listens and the value is dropped).
    std::size_t send(T v) const {
      std::unique_lock l(s_->mutex);
      const std::size_t n = s_->receivers;
      if (n == 0) return 0;
      s_->slots[s_->tail % s_->slots.size()] = std::move(v);
      ++s_->tail;
      s_->wake_all(l);
      return n;
    }
    Receiver subscribe() const {
      std::lock_guard l(s_->mutex);
      return Receiver(s_, s_->tail);
    }
    std::size_t receiver_count() const {
      std::lock_guard l(s_->mutex);
      return s_->receivers;
    }

   private:
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)), next_(o.next_) {}
    Receiver& operator=(Receiver&&) = delete;
    ~Receiver() {
      if (!s_) return;
      std::lock_guard l(s_->mutex);
      --s_->receivers;
    }

    // From a coroutine: the next value, Lagged or Closed (never Empty).
    // Cancellable (throws `operation_aborted`).
    boost::asio::awaitable<Received<T>> recv() {
      auto s = s_;
      for (;;) {
        {
          std::lock_guard l(s->mutex);
          if (auto r = s->next_for(next_)) co_return std::move(*r);
        }
        const std::uint64_t at = next_;
        co_await sync::wait_until(s, [st = s.get(), at] { return st->tail != at || st->senders == 0; });
      }
    }
    // What is there now, else Empty.
    Received<T> try_recv() {
      std::lock_guard l(s_->mutex);
      if (auto r = s_->next_for(next_)) return std::move(*r);
      return BroadcastEmpty{};
    }
    // From a thread: waits at most `timeout`; Empty when nothing came.
    Received<T> recv_for(std::chrono::steady_clock::duration timeout) {
      std::unique_lock l(s_->mutex);
      std::optional<Received<T>> r;
      s_->threads.wait_for(l, timeout, [&] { return (r = s_->next_for(next_)).has_value(); });
      if (r) return std::move(*r);
      return BroadcastEmpty{};
    }

   private:
    friend class Sender;
    friend class Broadcast;
    // Called with the channel's lock held (or before anyone else has it).
    Receiver(std::shared_ptr<State> s, std::uint64_t next) : s_(std::move(s)), next_(next) { ++s_->receivers; }
    std::shared_ptr<State> s_;
    std::uint64_t next_;
  };

  // A channel keeping the last `capacity` values (at least 1), with its
  // first receiver.
  static std::pair<Sender, Receiver> make(std::size_t capacity) {
    auto s = std::make_shared<State>(capacity == 0 ? 1 : capacity);
    Receiver r(s, 0);
    return {Sender(s), std::move(r)};
  }
};

}  // namespace qm::channel
