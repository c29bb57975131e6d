#pragma once
// The owner of one POSIX file descriptor: closed when the owner goes, unless
// it was released or closed before.
#include <unistd.h>

#include <utility>

namespace qm {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  // Hands the descriptor on; this owner then holds none.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports the result (a write error can surface here).
  int close() { return ::close(release()); }

 private:
  int fd_;
};

}  // namespace qm
