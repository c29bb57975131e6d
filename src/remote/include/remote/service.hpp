#pragma once
// The remote service: the one `remote::Remote` record of the process, the
// `Running` server it may hold, and the start and stop of that server.
//
// A start loads the TLS identity, binds the first free port of 47630 to
// 47639 on every IPv4 address, creates the feeds that the content
// producers write and the connections read, starts the media thread and the
// background tasks, and advertises the service over mDNS. A stop asks all
// of that to end and returns at once; what a stopped server still runs
// (connections on their way out, the media thread, an advertisement being
// withdrawn) is owned by the record and waited for, within a bound, at exit.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/handle.hpp"
#include "core/async_mutex.hpp"
#include "core/broadcast.hpp"
#include "core/channel.hpp"
#include "core/guarded.hpp"
#include "core/watch.hpp"
#include "remote/mdns.hpp"
#include "remote/owned.hpp"
#include "remote/pairing.hpp"
#include "remote/records.hpp"

namespace qm::remote {

inline constexpr std::uint16_t FIRST_PORT = 47630;
inline constexpr std::uint16_t LAST_PORT = 47639;
// The device-event broadcast keeps this many undelivered events.
inline constexpr std::size_t DEVICE_EVENTS_CAPACITY = 16;
// How long the exit step waits for what stopped servers still run.
inline constexpr std::chrono::seconds EXIT_WAIT{3};

inline constexpr std::string_view MODULE = "remote";
inline constexpr std::string_view START_FAILED = "remote_start_failed";
// An established advertisement was lost (a name collision, the daemon gone).
inline constexpr std::string_view ADVERTISEMENT_LOST = "remote_advertisement_lost";
inline constexpr std::string_view ADVERTISEMENT_PREFIX = "Phones can't find this computer automatically: ";

// The limits of a connection (tests shorten them): each waiting step
// before the session, one send, and the session's ping interval.
struct ConnectionLimits {
  std::chrono::milliseconds step{10000};
  std::chrono::milliseconds send{10000};
  std::chrono::milliseconds ping{20000};
};

// The feeds of one running server.
using ShutdownSender = channel::Watch<bool>::Sender;
using ShutdownReceiver = channel::Watch<bool>::Receiver;
using NowPlayingFeed = channel::Watch<std::optional<NowPlaying>>;
using LightingFeed = channel::Watch<lighting::LightingSnapshot>;
using MediaFeed = channel::Watch<std::optional<MediaInfo>>;
using MediaArtFeed = channel::Watch<std::optional<MediaArt>>;
using AchievementsFeed = channel::Watch<std::vector<Achievement>>;
using MediaCommands = channel::Unbounded<MediaCommand>;
using DeviceEvents = channel::Broadcast<std::string>;

// What the "remote-media" thread receives.
struct MediaThreadInputs {
  MediaCommands::Receiver commands;
  MediaFeed::Sender media;
  MediaArtFeed::Sender media_art;
  ShutdownReceiver shutdown;
};

// The producers a start runs beside the accept loop: the body of the
// "remote-media" thread and the three feed tasks (coroutines on the I/O
// pool). A producer left out is not started, and its feed keeps its first
// value while the server runs.
struct Content {
  std::function<void(MediaThreadInputs)> media_reader;
  std::function<boost::asio::awaitable<void>(AppHandle&, NowPlayingFeed::Sender, ShutdownReceiver)> now_playing;
  std::function<boost::asio::awaitable<void>(AppHandle&, AchievementsFeed::Sender, NowPlayingFeed::Receiver,
                                             ShutdownReceiver)>
      achievements;
  std::function<boost::asio::awaitable<void>(AppHandle&, LightingFeed::Sender, NowPlayingFeed::Receiver,
                                             ShutdownReceiver)>
      lighting_bridge;
};

// One running server, held by the running slot.
struct Running {
  std::string host_id;
  std::string name;
  std::string fingerprint;
  std::unique_ptr<Advertisement> advertiser;  // absent when the advertisement failed or was lost
  ShutdownSender shutdown;
  std::uint16_t port = 0;
  std::shared_ptr<Owned> owned;  // where what the server runs is kept until it ends
};

class Remote : public std::enable_shared_from_this<Remote> {
 public:
  struct Options {
    std::shared_ptr<MdnsAdvertiser> mdns;          // default: the system's avahi-daemon
    Content content;                               // default: no producer
    std::function<MonotonicClock::time_point()> clock;  // default: the steady clock
    std::chrono::milliseconds exit_wait = EXIT_WAIT;
    ConnectionLimits limits;
    std::function<std::int64_t()> unix_ms;  // default: the system clock, ms since 1970
  };

  static std::shared_ptr<Remote> create(AppHandle& app);
  static std::shared_ptr<Remote> create(AppHandle& app, Options options);
  ~Remote();
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;

  AppHandle& app;
  const std::shared_ptr<PendingSlot> pending;
  const DeviceEvents::Sender device_events;
  const std::shared_ptr<std::atomic<std::size_t>> connected;
  sync::AsyncMutex<std::optional<Running>> running;
  Guarded<std::optional<std::string>> last_error;

  MonotonicClock::time_point now() const { return options_.clock(); }
  const Options& options() const { return options_; }
  const std::shared_ptr<Owned>& owned() const { return owned_; }

  // A new receiver of the device-event broadcast.
  DeviceEvents::Receiver subscribe_events() const { return device_events.subscribe(); }

  // The exit step: no start goes on any more; a running server is stopped
  // when its slot is free this instant (a start in progress is told to stop
  // and not waited for); then what stopped servers still run is waited for,
  // at most `exit_wait`. True when everything ended in time.
  bool exit();

 private:
  Remote(AppHandle& app, Options options, DeviceEvents::Sender events);
  friend boost::asio::awaitable<std::expected<void, std::string>> start(Remote& remote);

  Options options_;
  std::shared_ptr<Owned> owned_;
  std::atomic<bool> exiting_{false};
  // The shutdown channel of a start in progress, so that exit can stop it.
  Guarded<std::weak_ptr<ShutdownSender>> starting_;
};

// The managed record, or null before setup made it managed.
inline std::shared_ptr<Remote> try_state(const AppHandle& app) { return app.try_state<Remote>(); }

// Starts a server unless one runs (then it does nothing and succeeds). On
// failure the text is the last error and is recorded as
// "remote_start_failed"; the slot stays empty. Runs on the I/O pool.
boost::asio::awaitable<std::expected<void, std::string>> start(Remote& remote);

// The same from blocking code (a command body): waits for the start.
std::expected<void, std::string> start_blocking(Remote& remote);

// Ends a server: the shutdown channel is set, the advertisement withdrawn
// (not waited for). Returns at once.
void stop_running(Running running);

// Replaces the last error (dropped when its lock is poisoned).
void set_error(Remote& remote, std::optional<std::string> text);

// The launch task: starts the server of the managed record, its result
// dropped (a failure is in the last error and the error log already).
boost::asio::awaitable<void> start_at_launch(AppHandle& app);

// Setup: the record made managed state. Exit: `Remote::exit`.
void manage(AppHandle& app);
void manage(AppHandle& app, Remote::Options options);
void on_exit(AppHandle& app);
// Setup, later: spawns `start_at_launch` when `remote_enabled` is on.
void start_if_enabled(AppHandle& app);

}  // namespace qm::remote
