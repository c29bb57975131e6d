#pragma once
// The test double of the mDNS advertiser: it records every service it is
// asked to advertise, fails when told to (with the text given), and can
// lose an established advertisement as a daemon would.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "remote/mdns.hpp"

namespace qm::test {

class RecordingAdvertiser final : public remote::MdnsAdvertiser {
 public:
  struct Record {
    remote::MdnsService service;
    std::shared_ptr<std::atomic<bool>> shut_down;
    remote::OnAdvertisementLost on_lost;
  };

  std::expected<std::unique_ptr<remote::Advertisement>, std::string> advertise(
      const remote::MdnsService& service, remote::OnAdvertisementLost on_lost) override {
    std::lock_guard l(m_);
    if (failure_) return std::unexpected(*failure_);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    records_.push_back({service, flag, std::move(on_lost)});
    return std::unique_ptr<remote::Advertisement>(std::make_unique<Handle>(flag));
  }

  void set_failure(std::optional<std::string> text) {
    std::lock_guard l(m_);
    failure_ = std::move(text);
  }
  std::vector<remote::MdnsService> services() const {
    std::lock_guard l(m_);
    std::vector<remote::MdnsService> out;
    for (const auto& r : records_) out.push_back(r.service);
    return out;
  }
  // Whether the advertisement made for the n-th service was told to shut down.
  bool shut_down(std::size_t n) const {
    std::lock_guard l(m_);
    return n < records_.size() && records_[n].shut_down->load();
  }
  // The daemon loses the newest advertisement.
  void lose_latest(const std::string& text) {
    remote::OnAdvertisementLost fn;
    {
      std::lock_guard l(m_);
      if (!records_.empty()) fn = records_.back().on_lost;
    }
    if (fn) fn(text);
  }

 private:
  class Handle final : public remote::Advertisement {
   public:
    explicit Handle(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    void shutdown() override { flag_->store(true); }
    bool ended() const override { return flag_->load(); }

   private:
    std::shared_ptr<std::atomic<bool>> flag_;
  };
  mutable std::mutex m_;
  std::vector<Record> records_;
  std::optional<std::string> failure_;
};

}  // namespace qm::test
