/*
 * Gives tests a scripted answer to wallpaper queries. The setters store the script under a mutex
 * and the two query overrides hand back copies of it, so a test may change the script while
 * another thread asks.
 */
#pragma once
// The wallpaper facility's double: scripted monitors (or a failure) and a
// kept copy, with the number of calls.
#include <atomic>
#include <mutex>

#include "platform/wallpaper.hpp"

namespace qm::test {

class FakeWallpaper final : public platform::DesktopWallpaper {
 public:
  std::expected<std::vector<platform::MonitorWallpaper>, std::string> monitors() override {
    ++calls;
    std::lock_guard l(m_);
    if (failure_) return std::unexpected(*failure_);
    return monitors_;
  }
  std::optional<std::filesystem::path> kept_copy() override {
    ++calls;
    std::lock_guard l(m_);
    return kept_;
  }

  void set_monitors(std::vector<platform::MonitorWallpaper> m) {
    std::lock_guard l(m_);
    monitors_ = std::move(m);
    failure_.reset();
  }
  // Monitors set earlier stay stored but hidden, because monitors() looks at the failure first;
  // set_monitors() clears it again.
  void set_failure(std::string why) {
    std::lock_guard l(m_);
    failure_ = std::move(why);
  }
  void set_kept_copy(std::optional<std::filesystem::path> p) {
    std::lock_guard l(m_);
    kept_ = std::move(p);
  }

  std::atomic<int> calls{0};

 private:
  std::mutex m_;
  std::vector<platform::MonitorWallpaper> monitors_;
  std::optional<std::string> failure_;
  std::optional<std::filesystem::path> kept_;
};

}  // namespace qm::test
