#pragma once
// A value behind a mutex that becomes unusable ("poisoned") when a holder's
// scope unwinds through an exception while holding it, so later users see
// that the protected state may be half-updated instead of reading it.
#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace qm {

struct PoisonedError {};

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true, std::memory_order_release);
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    T& get() const { return owner_->value_; }

   private:
    friend class Guarded;
    Guard(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  template <class... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Blocks until the lock is free; fails when the value is poisoned.
  std::expected<Guard, PoisonedError> lock() {
    std::unique_lock<std::mutex> l(mutex_);
    if (poisoned_.load(std::memory_order_acquire)) return std::unexpected(PoisonedError{});
    return Guard(this, std::move(l));
  }

  // Takes the lock only when it is free right now.
  std::expected<Guard, PoisonedError> try_lock(bool* busy = nullptr) {
    std::unique_lock<std::mutex> l(mutex_, std::try_to_lock);
    if (busy) *busy = !l.owns_lock();
    if (!l.owns_lock()) return std::unexpected(PoisonedError{});
    if (poisoned_.load(std::memory_order_acquire)) return std::unexpected(PoisonedError{});
    return Guard(this, std::move(l));
  }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace qm
