#pragma once
// Channels between threads and tasks.
//   Oneshot<T>: one value, sent once, received once (with or without a deadline).
//   Unbounded<T>: a FIFO queue that never blocks the sender; receivers wait with
//   an optional time-out and learn when every sender is gone (closed).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qm::channel {

enum class RecvError { Timeout, Closed };

template <class T>
class Oneshot {
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::optional<T> value;
    bool sender_gone = false;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    ~Sender() { close(); }
    // Returns false when a value was already sent.
    bool send(T v) {
      if (!s_) return false;
      {
        std::lock_guard l(s_->m);
        s_->value.emplace(std::move(v));
        s_->sender_gone = true;
      }
      s_->cv.notify_all();
      s_.reset();
      return true;
    }

   private:
    void close() {
      if (!s_) return;
      {
        std::lock_guard l(s_->m);
        s_->sender_gone = true;
      }
      s_->cv.notify_all();
      s_.reset();
    }
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    // Waits for the value; Closed when the sender went away without sending.
    std::optional<T> recv() {
      std::unique_lock l(s_->m);
      s_->cv.wait(l, [&] { return s_->value.has_value() || s_->sender_gone; });
      return take();
    }
    std::pair<std::optional<T>, RecvError> recv_for(std::chrono::steady_clock::duration d) {
      std::unique_lock l(s_->m);
      if (!s_->cv.wait_for(l, d, [&] { return s_->value.has_value() || s_->sender_gone; }))
        return {std::nullopt, RecvError::Timeout};
      auto v = take();
      return {std::move(v), RecvError::Closed};
    }

   private:
    std::optional<T> take() {
      std::optional<T> out = std::move(s_->value);
      s_->value.reset();
      return out;
    }
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

template <class T>
class Unbounded {
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::deque<T> q;
    std::size_t senders = 0;
    bool receiver_gone = false;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {
      std::lock_guard l(s_->m);
      ++s_->senders;
    }
    Sender(const Sender& o) : Sender(o.s_) {}
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(const Sender&) = delete;
    Sender& operator=(Sender&&) = delete;
    ~Sender() {
      if (!s_) return;
      bool last;
      {
        std::lock_guard l(s_->m);
        last = --s_->senders == 0;
      }
      if (last) s_->cv.notify_all();
    }
    // False when the receiver is gone (the value is dropped).
    bool send(T v) const {
      {
        std::lock_guard l(s_->m);
        if (s_->receiver_gone) return false;
        s_->q.push_back(std::move(v));
      }
      s_->cv.notify_one();
      return true;
    }

   private:
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    ~Receiver() {
      if (!s_) return;
      std::lock_guard l(s_->m);
      s_->receiver_gone = true;
      s_->q.clear();
    }
    // Waits for the next value; none once every sender is gone and the queue is empty.
    std::optional<T> recv() {
      std::unique_lock l(s_->m);
      s_->cv.wait(l, [&] { return !s_->q.empty() || s_->senders == 0; });
      return pop();
    }
    // Waits at most `d`: the value, or Timeout, or Closed.
    std::pair<std::optional<T>, RecvError> recv_for(std::chrono::steady_clock::duration d) {
      std::unique_lock l(s_->m);
      if (!s_->cv.wait_for(l, d, [&] { return !s_->q.empty() || s_->senders == 0; }))
        return {std::nullopt, RecvError::Timeout};
      auto v = pop();
      return {std::move(v), RecvError::Closed};
    }
    std::optional<T> try_recv() {
      std::lock_guard l(s_->m);
      return pop();
    }

   private:
    std::optional<T> pop() {
      if (s_->q.empty()) return std::nullopt;
      std::optional<T> v(std::move(s_->q.front()));
      s_->q.pop_front();
      return v;
    }
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace qm::channel
