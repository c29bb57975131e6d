#pragma once
// The update watcher: a background task that looks every 30 minutes for
// installed Steam and Battle.net games with an update waiting and shows a
// desktop notification for the updates it has not announced before. It is
// switched by the setting `update_notifications`; the keys of the updates
// pending at the last check are kept in the settings row "update_notified".
//
// `show_toast` is the notification operation of the whole program (the poll
// watcher uses it too).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/handle.hpp"
#include "battlenet/battlenet.hpp"
#include "db/db.hpp"
#include "platform/notifier.hpp"
#include "steam_local/steam_local.hpp"
#include "update_watch/art.hpp"

namespace qm::update_watch {

inline constexpr std::string_view NOTIFIED_KEY = "update_notified";
inline constexpr std::string_view STEAM_LAUNCH = "steam://open/downloads";
inline constexpr std::string_view BATTLENET_LAUNCH = "battlenet://";
inline constexpr std::string_view NOTIFY_ERROR = "update_notify_error";
inline constexpr std::string_view NOTIFIED_WRITE_ERROR = "update_notified_write_error";

// One update that may be announced.
struct PendingUpdate {
  std::string key;          // Steam "<app id>:<build id>"; Battle.net "bnet:<uid>:<build config>"
  std::string title;        // the game's name ("App <id>" for a nameless Steam game)
  std::uint32_t app_id = 0; // 0 for Battle.net
  bool operator==(const PendingUpdate&) const = default;
};

// A fully installed Steam game with a build id whose state flags carry 2
// (update required); none otherwise.
std::optional<PendingUpdate> steam_candidate(const steam_local::InstalledGame& game);

// The candidates, in order, whose key is not among `notified` (exact text).
std::vector<const PendingUpdate*> select_new(const std::vector<PendingUpdate>& candidates,
                                             const std::vector<std::string>& notified);

// Title and body of one notification for the new updates: none for no
// update; "Update available" and the title for one; "<n> game updates
// available" and the first three titles joined with ", " (then " and <n-3>
// more") for several.
std::optional<std::pair<std::string, std::string>> toast_text(std::span<const PendingUpdate* const> updates);

// "file://" and the absolute path, every byte but A-Z a-z 0-9 - . _ ~ and
// "/" percent-encoded.
std::string file_url(const std::filesystem::path& path);

// Shows one notification: title and body as plain text, the picture as its
// file URL, a click opening `launch`. A failure is recorded in the error log as
// "update_notify_error" under "update_watch"; the caller is not told.
void show_toast(platform::Notifier& notifier, std::string_view title, std::string_view body,
                const std::optional<ToastImage>& image, std::string_view launch);
// The same through the application's notifier facility (the absent one
// fails, which is logged like any failure).
void show_toast(const AppHandle& app, std::string_view title, std::string_view body,
                const std::optional<ToastImage>& image, std::string_view launch);

// What one check works with. The defaults are the real ones; tests replace
// the scans, the picture and the clock.
struct CheckEnv {
  std::shared_ptr<db::Db> db;
  // The shell's notifier; it outlives the watcher (stopped at exit first).
  platform::Notifier* notifier = nullptr;
  // The installed Steam games, or none when the scan failed.
  std::function<std::optional<std::vector<steam_local::InstalledGame>>()> steam_scan;
  // The installed Battle.net games with `update_pending` set; the uids
  // whose remote build stayed unknown are added to the list it is given.
  std::function<std::vector<battlenet::BattlenetGame>(std::stop_token, std::vector<std::string>& unanswered)>
      battlenet_scan;
  // The picture of a Steam game's notification.
  std::function<std::optional<ToastImage>(std::uint32_t app_id)> header_image;
  // Unix seconds, for the bookkeeping row's update time.
  std::function<std::int64_t()> now;
};

// The real scans and clock, with the art folder in `data_dir`.
CheckEnv real_env(std::shared_ptr<db::Db> db, platform::Notifier* notifier,
                  std::optional<std::filesystem::path> data_dir);

// One check: with `update_notifications` on (or unreadable), scans the
// Steam games, announces the new Steam updates, scans the Battle.net games,
// announces the new Battle.net updates, and writes the keys of every update
// pending now to "update_notified" (Steam keys first). When the Steam scan
// failed, the Steam keys of the stored list are kept; so are the stored keys
// of a Battle.net game whose remote build stayed unknown. A stop request
// cuts the Battle.net look-ups short (their games count as unknown).
void check_once(const CheckEnv& env, std::stop_token stop = {});

// The watcher's owner: waits `first`, then runs the check on the blocking
// pool, then waits `period` after each check ends. The waits are timers of
// the task runtime. `stop` (also the destructor) cancels the timer, asks a
// running check to stop and waits for it to end.
class Watcher {
 public:
  struct Schedule {
    std::chrono::steady_clock::duration first = std::chrono::seconds(60);
    std::chrono::steady_clock::duration period = std::chrono::seconds(1800);
  };
  using Check = std::function<void(std::stop_token)>;

  static std::shared_ptr<Watcher> create(Check check, Schedule schedule);
  ~Watcher();

  void start();
  void stop();
  // Checks that have ended so far.
  std::uint64_t checks() const;

 private:
  struct State;
  explicit Watcher(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Starts the watcher for the application (the real check on its managed
// database and its notifier facility) and makes it managed state, so that `stop` finds
// it at exit. Without a managed database nothing starts.
void run(AppHandle& app);
// The exit step: stops the managed watcher, if any.
void stop(AppHandle& app);

}  // namespace qm::update_watch
