#pragma once
// The lighting manager: the one place that decides what the RGB lights show
// and drives them. It runs on a thread of its own for the life of the
// application; everything else posts `LightingMsg`s on its channel and reads
// the `LightingState` it publishes (lighting/handle.hpp).
//
// On every turn it re-derives what to show (a calibration view, a preview, a
// game's theme or the default theme), opens and closes device backends to
// match (through the backend factory, on opener and closer threads), computes
// the turn's colour, hands each backend its frame within the backend's rate
// and tolerance, and publishes the result. It waits 33 ms between turns
// while something animates or fades, else 250 ms.
//
// Time, the backend factory, the running game, the screen capture and the
// wallpaper come from its `Environment`, so tests drive it turn by turn with
// a settable clock and recording backends.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/handle.hpp"
#include "core/channel.hpp"
#include "core/guarded.hpp"
#include "core/tasks.hpp"
#include "db/db.hpp"
#include "lighting/backend.hpp"
#include "lighting/capture.hpp"
#include "lighting/handle.hpp"
#include "lighting/lighting_settings.hpp"
#include "lighting/wallpaper_watch.hpp"
#include "platform/screen_capture.hpp"

namespace qm::lighting::manager {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

// The turn waits (33 ms while animating or fading, else 250 ms) and the timers.
inline constexpr std::chrono::milliseconds ANIMATED_WAIT{33};
inline constexpr std::chrono::milliseconds IDLE_WAIT{250};
inline constexpr std::chrono::seconds SETTINGS_INTERVAL{5};
inline constexpr std::chrono::milliseconds GAME_POLL_INTERVAL{1500};
inline constexpr std::chrono::seconds GAME_GONE_AFTER{6};
inline constexpr std::chrono::seconds PREVIEW_TIME{10};
inline constexpr std::chrono::seconds CALIBRATION_TIME{90};
inline constexpr std::chrono::seconds REOPEN_INTERVAL{5};
// How long the application's exit waits for the manager.
inline constexpr std::chrono::seconds EXIT_WAIT{5};

// The app ids whose palette task runs, shared with those tasks.
using PendingSet = Guarded<std::unordered_set<std::uint32_t>>;

// What the manager is given.
struct Environment {
  std::shared_ptr<db::Db> db;
  // The monotonic clock.
  std::function<Time()> now = [] { return Clock::now(); };
  // Opens backends by source kind (no `open`: no kind opens).
  BackendFactory factory;
  // The running Steam game's app id (steam_local::running_app_id).
  std::function<std::optional<std::uint32_t>()> running_game;
  // Whether Corsair iCUE runs (icue::is_running).
  std::function<bool()> icue_running;
  // The screen capture for the sync effect.
  platform::ScreenCapture* capture = nullptr;
  // The wallpaper for the wallpaper effect and the Govee lights.
  wallpaper::Source wallpaper;
  std::chrono::milliseconds wallpaper_poll = wallpaper::POLL_INTERVAL;
  // Starts the automatic-palette task of a game: it computes and stores the
  // palette, removes the id from `pending` and posts Reload.
  std::function<void(std::uint32_t app_id, std::shared_ptr<PendingSet> pending)> spawn_palette_task;
};

// The manager's state and one turn of its loop. Used by one thread.
class Manager {
 public:
  // `threads` owns the opener, closer, capture and wallpaper threads; it
  // must outlive the manager (and may need to outlive a manager that does
  // not end).
  Manager(Environment env, std::shared_ptr<Guarded<LightingState>> state, runtime::Tasks& threads);
  ~Manager();  // shuts down when `turn` has not
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // The wait before the next turn.
  std::chrono::milliseconds wait() const;

  // One turn: handles the message (none: the wait ran out; Shutdown: shuts
  // down, answers and returns false), then does the periodic work.
  bool turn(std::optional<LightingMsg> msg);

  // Releases every light: stops capture and wallpaper, shuts every open
  // backend down (each on its own thread, waiting for all) and every backend
  // an opener delivered meanwhile. Openers still running are not waited for.
  void shut_down();

  // For tests: an opener is running (no delivery seen since it started).
  bool opener_running() const;
  // For tests: waits up to `timeout` for an opener's delivery to arrive on
  // the internal channel (taken in on the next turn).
  bool wait_for_delivery(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The thread body: turns until Shutdown, until every sender is gone (then
// shut down without a reply) or until `stop` is requested (then shut down
// without touching anything but the lights).
void run(Manager& manager, LightingChannel::Receiver& rx, std::stop_token stop);

// The running manager of an application: its thread and the threads it
// started. Setup starts it; the exit step stops it.
class Service {
 public:
  Service(Environment env, LightingChannel::Receiver rx, std::shared_ptr<Guarded<LightingState>> state);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Posts Shutdown on `handle` and waits until the manager answered, at
  // most `limit` after the post; the manager and the threads it started
  // that ended by then are joined. What has not ended (a backend shutdown
  // that takes longer or never returns) is left to end with the process:
  // its owner is kept alive, never destroyed while it runs. True when
  // everything ended in time.
  bool stop(LightingHandle& handle, std::chrono::milliseconds limit = EXIT_WAIT);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

// The environment of the application's manager: its database, the steady
// clock, `factory`, the running Steam game, iCUE's process check, the
// shell's screen capture and wallpaper, and palette tasks on the runtime's
// blocking pool.
Environment environment(AppHandle& app, std::shared_ptr<db::Db> db, BackendFactory factory);

// The palette task of a game: `compute_and_store`, then the id out of the
// pending set, then Reload (when the handle is managed).
void palette_task(const AppHandle& app, std::shared_ptr<PendingSet> pending, std::uint32_t app_id);

// Setup's step: creates the channel and the state, starts the manager with
// `factory`, and manages the LightingHandle and the Service.
void start(AppHandle& app, std::shared_ptr<db::Db> db, BackendFactory factory);
// The exit step: stops the managed Service (at most EXIT_WAIT).
void stop(AppHandle& app);

}  // namespace qm::lighting::manager
