#pragma once
// The poll watcher: every 300 s after the end of the previous check it asks
// the maker's web API for the user's polls and shows a desktop notification
// for each invitation and each result (a poll closed within 48 hours) that
// it has not announced before. The keys of the announced events are kept in
// the settings row `poll_notified`, oldest first. Nothing is logged; every
// failure ends the check quietly.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/handle.hpp"
#include "core/json.hpp"
#include "core/periodic.hpp"
#include "db/db.hpp"

namespace qm::polls {

inline constexpr std::string_view NOTIFIED_KEY = "poll_notified";
inline constexpr std::size_t NOTIFIED_MAX = 200;
inline constexpr std::int64_t RESULT_WINDOW_SECS = 172800;
inline constexpr std::chrono::seconds WATCH_INTERVAL{300};
inline constexpr std::string_view INVITE_BODY = "Suggest games and vote in Quillmarsh.";
inline constexpr std::string_view RESULT_INSTALLED_BODY = "You have it installed. Ready to play.";
inline constexpr std::string_view RESULT_MISSING_BODY =
    "You don't have it installed yet; install it before the session.";

struct PollEvent {
  std::string key;
  std::string title;
  std::string body;
  std::string link;
  bool operator==(const PollEvent&) const = default;
};

// The base of the poll pages' links: the maker's web site (https; the
// built-in one when the configured site is not https) and "/quillmarsh/polls".
std::string poll_page_base();

// The events of one poll list, in order. Polls without a text "pollId" of 32
// hexadecimal digits are skipped.
std::vector<PollEvent> derive_events(const Json& polls, std::string_view user_steam_id,
                                     const std::unordered_set<std::uint32_t>& installed, std::int64_t now,
                                     std::string_view link_base);

// The stored list of keys: none unless a JSON array of texts.
std::optional<std::vector<std::string>> parse_notified(std::string_view text);

// The list to store: the stored keys and then this check's, consecutive
// repeats removed, the last NOTIFIED_MAX kept; this check's keys are always
// kept, even when there are more of them than that.
std::vector<std::string> next_notified(std::vector<std::string> stored, const std::vector<PollEvent>& events);

// One check against the application's managed database and its notifier; a stop
// request ends it before the next step.
void check_once(const AppHandle& app, std::stop_token stop = {});

// Managed state: the watcher task, a check WATCH_INTERVAL after start and
// then WATCH_INTERVAL after the end of each check, until stopped.
class Watcher {
 public:
  explicit Watcher(const AppHandle& app, std::chrono::steady_clock::duration interval = WATCH_INTERVAL);
  void start();
  void stop();
  unsigned runs() const;

 private:
  runtime::PeriodicTask task_;
};

// Setup step: starts the watcher and makes it managed state.
void start_watcher(AppHandle& app);
// Exit step: stops the managed watcher, if any.
void stop_watcher(AppHandle& app);

}  // namespace qm::polls
