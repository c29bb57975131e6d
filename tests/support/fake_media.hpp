/*
 * Stands in for a desktop's media sessions. A test scripts players and failures on the fake; the
 * code under test asks it for a manager, the manager for sessions, and reads or controls a player
 * through its session. Managers and sessions hold a plain reference back to the fake, so it must
 * outlive them. One mutex guards the scripted state and the recorded controls.
 */
#pragma once
// The media-session facility's double: scripted players (their ids, what
// they play, their controls, failures of either read), a desktop whose
// session service cannot be reached or whose list fails, and the controls
// each player received, in order.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/media_session.hpp"

namespace qm::test {

class FakeMediaSessions final : public platform::MediaSessions {
 public:
  struct Player {
    std::string app_id;
    std::expected<platform::MediaProperties, std::string> properties = platform::MediaProperties{};
    std::expected<platform::MediaPlayback, std::string> playback = platform::MediaPlayback{};
  };

  std::expected<std::unique_ptr<platform::MediaSessionManager>, std::string> request_manager() override {
    std::lock_guard l(m_);
    // Counted before the reachability check, so a refused request counts too.
    ++managers_;
    if (unreachable_) return std::unexpected(*unreachable_);
    return std::make_unique<Manager>(*this);
  }

  // The players in the desktop's order (replaces the earlier ones).
  void set_players(std::vector<Player> players) {
    // Sessions already handed out keep their copy of the old player; only a later sessions() call
    // sees the new list.
    std::lock_guard l(m_);
    players_ = std::move(players);
  }
  void set_unreachable(std::optional<std::string> why) {
    std::lock_guard l(m_);
    unreachable_ = std::move(why);
  }
  void set_list_failure(std::optional<std::string> why) {
    std::lock_guard l(m_);
    list_failure_ = std::move(why);
  }
  // The controls a player received, in order.
  std::vector<platform::MediaControl> controls(const std::string& app_id) const {
    std::lock_guard l(m_);
    // Looked up with find, since operator[] would add an entry; a player that was never controlled
    // yields an empty list.
    auto it = controls_.find(app_id);
    return it == controls_.end() ? std::vector<platform::MediaControl>{} : it->second;
  }
  int managers() const {
    std::lock_guard l(m_);
    return managers_;
  }

 private:
  class Session final : public platform::MediaSession {
   public:
    Session(FakeMediaSessions& owner, Player p) : owner_(owner), p_(std::move(p)) {}
    const std::string& app_id() const override { return p_.app_id; }
    // Reads the session's own copy, so no lock is needed and the answer stays fixed for the
    // session's life.
    std::expected<platform::MediaProperties, std::string> properties() override { return p_.properties; }
    std::expected<platform::MediaPlayback, std::string> playback() override { return p_.playback; }
    std::expected<void, std::string> control(platform::MediaControl c) override {
      std::lock_guard l(owner_.m_);
      // Kept in the fake and keyed by app_id, so the record outlives the session, and two players
      // with one id share a list.
      owner_.controls_[p_.app_id].push_back(c);
      return {};
    }

   private:
    FakeMediaSessions& owner_;
    Player p_;
  };

  class Manager final : public platform::MediaSessionManager {
   public:
    explicit Manager(FakeMediaSessions& owner) : owner_(owner) {}
    std::expected<std::vector<std::unique_ptr<platform::MediaSession>>, std::string> sessions() override {
      std::lock_guard l(owner_.m_);
      if (owner_.list_failure_) return std::unexpected(*owner_.list_failure_);
      std::vector<std::unique_ptr<platform::MediaSession>> out;
      for (const auto& p : owner_.players_) out.push_back(std::make_unique<Session>(owner_, p));
      return out;
    }

   private:
    FakeMediaSessions& owner_;
  };

  mutable std::mutex m_;
  std::vector<Player> players_;
  std::optional<std::string> unreachable_;
  std::optional<std::string> list_failure_;
  std::map<std::string, std::vector<platform::MediaControl>> controls_;
  int managers_ = 0;
};

}  // namespace qm::test
