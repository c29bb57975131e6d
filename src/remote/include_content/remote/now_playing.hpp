#pragma once
// Now playing: the game that runs on this computer, as the remote server's
// now-playing feed carries it. A Steam game wins over a Battle.net game; the
// name and art are looked up once per game; a game that stops counts as
// gone only after it has been unseen for 6 s, so a game seen again within
// that time keeps its record and start time.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/handle.hpp"
#include "remote/records.hpp"
#include "remote/service.hpp"

namespace qm::remote::now_playing {

// The pause between passes, from the end of one to the start of the next.
inline constexpr std::chrono::milliseconds PASS_PAUSE{1500};
// A game unseen this long is gone.
inline constexpr std::chrono::seconds GONE_AFTER{6};
// The Battle.net process scan runs on every this many passes (the first included).
inline constexpr std::uint32_t SCAN_EVERY = 3;
// A Steam manifest's last-played time counts as the start when it lies at
// most this far back.
inline constexpr std::int64_t LAST_PLAYED_WINDOW_MS = 48ll * 3600 * 1000;

// What one probe found running.
struct RunningGame {
  std::string source;  // "steam" or "battlenet"
  std::string id;
  bool operator==(const RunningGame&) const = default;
};

// What one lookup found of a game.
struct NowPlayingDetails {
  std::optional<std::int64_t> last_played;  // ms since 1970 (Steam only)
  std::optional<std::string> name;
  std::optional<std::string> art_url;
  bool operator==(const NowPlayingDetails&) const = default;
};

struct Probe {
  std::optional<RunningGame> game;
  std::optional<std::string> remembered;  // the Battle.net uid to remember from now on
};

// The running game: Steam's running app (the uid to remember becomes
// empty), else, when `rescan`, the Battle.net process scan (its answer is
// remembered), else the remembered Battle.net uid. Blocking.
Probe probe_running_game(std::optional<std::string> remembered, bool rescan);

// The name, art and (Steam) last-played time of a game. Blocking; whatever
// cannot be read stays empty.
NowPlayingDetails build_now_playing(const AppHandle& app, const RunningGame& game);

// A Steam app id as text: decimal digits after an optional "+", at most
// 4294967295; none for anything else.
std::optional<std::uint32_t> parse_app_id(std::string_view text);

// The record's start: the last-played time L when L < now and now − L is at
// most 48 hours, else now.
std::int64_t started_at(const NowPlayingDetails& details, std::int64_t now_ms);

// The wall clock in ms since 1970 (0 before 1970).
std::int64_t unix_now_millis();

// The task's state from pass to pass. `run` drives it on the runtime; tests
// drive it pass by pass with their own probe, lookup and clocks.
class Tracker {
 public:
  struct Environment {
    // May throw: the pass then ends and nothing changes.
    std::function<Probe(std::optional<std::string> remembered, bool rescan)> probe;
    // May throw: the record is formed without details.
    std::function<NowPlayingDetails(const RunningGame&)> lookup;
    std::function<MonotonicClock::time_point()> monotonic;
    std::function<std::int64_t()> wall_ms;
  };

  explicit Tracker(Environment env);

  // One pass. The record to send when the published value changed (an
  // empty optional inside: "no record"); none when nothing changed.
  std::optional<std::optional<NowPlaying>> pass();

  const std::optional<NowPlaying>& published() const { return published_; }
  const std::optional<std::string>& remembered() const { return remembered_; }

 private:
  Environment env_;
  std::uint32_t passes_ = 0;
  std::optional<std::string> remembered_;
  std::optional<NowPlaying> published_;
  MonotonicClock::time_point last_seen_;
};

// The environment of the application: the real probe and lookup, the
// steady and wall clocks.
Tracker::Environment system_environment(AppHandle& app);

// The task body: a pass at once, then one every PASS_PAUSE after the
// previous one ended, each on the blocking pool; ends when the shutdown
// channel changes or closes (the sender then goes, closing the feed).
boost::asio::awaitable<void> run(AppHandle& app, NowPlayingFeed::Sender feed, ShutdownReceiver shutdown);

// The same with a given environment and pause (tests).
boost::asio::awaitable<void> run_with(Tracker::Environment env, NowPlayingFeed::Sender feed,
                                      ShutdownReceiver shutdown, std::chrono::milliseconds pause = PASS_PAUSE);

}  // namespace qm::remote::now_playing
