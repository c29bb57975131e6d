#pragma once
// The achievements feed: while the remote server runs, one task follows the
// Steam game being played (from the now-playing feed), reads the user's
// stats file of that game again whenever its modification time changes,
// and publishes the achievements unlocked since the play began (less 10 s)
// on the achievements feed: the list of the last 24 hours, newest first, at
// most 50, each with its names in the client's language, icon, global
// percentage, points and guide links.
//
// Passes run every 500 ms. A pass that finds nothing new reads the two
// settings and the stats file's attributes, nothing more; the stats file is
// read when its time changed, the schema file only when new unlocks need
// it, the web data at most once a day per app. Nothing is logged: every
// failure leaves the feed as it was and the next pass tries again.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/handle.hpp"
#include "remote/achievements_local.hpp"
#include "remote/achievements_web.hpp"
#include "remote/service.hpp"

namespace qm::remote::achievements {

// The feed's bounds.
inline constexpr std::size_t MAX_PUBLISHED = 50;
inline constexpr std::int64_t PUBLISHED_FOR_MS = 86'400'000;
// Unlocks this long before the play's start still count.
inline constexpr std::int64_t EARLY_UNLOCK_SECS = 10;
inline constexpr std::chrono::milliseconds PASS_INTERVAL{500};

// The name of an unlock the schema does not hold.
inline constexpr std::string_view FALLBACK_NAME = "Achievement unlocked";

// An unlock found in one pass, ready to be published.
struct NewUnlock {
  AchievementKey key;
  std::string api_name;
  std::string name;
  std::string description;
  std::optional<std::string> icon;
  std::int64_t unlocked_at = 0;  // seconds since 1970
};

// The game being played, as the feed follows it.
struct TrackedGame {
  std::uint32_t app_id = 0;
  std::int64_t since = 0;  // seconds: the play's start less EARLY_UNLOCK_SECS
  std::filesystem::path stats_path;
  std::filesystem::path schema_path;
  std::optional<std::string> game_name;
  std::optional<AchievementSchema> schema;  // none until loaded
  std::set<AchievementKey> announced;
  std::optional<FileTime> stats_time;  // of the last successful read
};

// What the feed takes from the world; tests set their own clocks.
struct Environment {
  // Wall clock, milliseconds since 1970 (0 before 1970).
  std::function<std::int64_t()> now_ms;
  // The monotonic clock of the web data's lifetime.
  MonotonicNow monotonic;
  // The client's language, read once when the feed starts.
  std::function<std::string()> language;
  std::chrono::milliseconds interval = PASS_INTERVAL;
};
Environment system_environment();

// The Steam game a now-playing record names: its app id, when the source is
// "steam" and the id is a decimal number (optional "+") within 32 bits.
std::optional<std::uint32_t> steam_app_id(const std::optional<NowPlaying>& record);

// The signed-in user's Steam ID, none when nobody is signed in or the read fails.
std::optional<std::string> current_steam_id(AppHandle& app);

// The new unlocks of a pass in publishing order: unlock time, then stat
// key, then bit key; only times of at least `since` whose key is not in
// `announced`.
std::vector<std::pair<AchievementKey, std::int64_t>> new_unlocks(const UnlockTimes& times, std::int64_t since,
                                                                 const std::set<AchievementKey>& announced);

// The published list from the current one and the new entries: those older
// than 24 hours at `now_ms` dropped, newest first (stable), at most 50.
std::vector<Achievement> publishable(std::vector<Achievement> list, std::int64_t now_ms);

// The feed's state and one pass of it, for the task and for tests.
class Feed {
 public:
  Feed(AppHandle& app, Environment env);

  // One pass: reads the now-playing value, may publish on `out`. Run it on
  // the blocking pool, as the task does.
  boost::asio::awaitable<void> pass(AchievementsFeed::Sender& out, const NowPlayingFeed::Receiver& now_playing);

  const std::optional<TrackedGame>& tracked() const { return tracked_; }
  const std::map<std::uint32_t, AchievementWebData>& web_cache() const { return web_; }
  const std::string& language() const { return language_; }
  const Environment& environment() const { return env_; }

 private:
  AppHandle& app_;
  Environment env_;
  std::string language_;
  std::optional<TrackedGame> tracked_;
  std::map<std::uint32_t, AchievementWebData> web_;
};

// The task body the remote service starts: passes every 500 ms until the
// shutdown feed changes or closes. Its passes run on the blocking pool,
// where their blocking steps run in place (an idle pass hands nothing
// over); the caller's coroutine waits for the end.
boost::asio::awaitable<void> run(AppHandle& app, AchievementsFeed::Sender out, NowPlayingFeed::Receiver now_playing,
                                 ShutdownReceiver shutdown);
// The same with the given environment.
boost::asio::awaitable<void> run_with(AppHandle& app, AchievementsFeed::Sender out,
                                      NowPlayingFeed::Receiver now_playing, ShutdownReceiver shutdown,
                                      Environment env);

}  // namespace qm::remote::achievements
