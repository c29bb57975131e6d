#pragma once
// A notifier that records what it would show; a scripted failure makes
// `show` fail (the notification is recorded all the same).
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifier.hpp"

namespace qm::test {

class RecordingNotifier : public platform::Notifier {
 public:
  std::expected<void, std::string> show(const platform::Notification& n) override {
    std::lock_guard l(m_);
    shown_.push_back(n);
    if (fail_) return std::unexpected(*fail_);
    return {};
  }
  std::vector<platform::Notification> shown() const {
    std::lock_guard l(m_);
    return shown_;
  }
  void clear() {
    std::lock_guard l(m_);
    shown_.clear();
  }
  void set_failure(std::optional<std::string> why) {
    std::lock_guard l(m_);
    fail_ = std::move(why);
  }

 private:
  mutable std::mutex m_;
  std::vector<platform::Notification> shown_;
  std::optional<std::string> fail_;
};

}  // namespace qm::test
