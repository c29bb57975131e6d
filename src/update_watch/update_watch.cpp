/*
 * Finds game updates that have not been announced, shows them as desktop notifications and repeats
 * this on a timer. One check turns the pending Steam and then Battle.net games into keys, drops
 * those already stored, notifies for the rest and finally stores the new key list, which carries
 * the memory from check to check. The watcher runs checks one after another: the timer hands a
 * check to the blocking pool, and the end of that check arms the next timer. Its state is shared
 * by the owner, the timer handler and the running task, so a mutex guards it.
 */
#include "update_watch/update_watch.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <unordered_set>

#include "battlenet/versions.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "error_log/codes.hpp"
#include "error_log/error_log.hpp"
#include "lighting/string_list.hpp"
#include "settings/settings.hpp"

namespace qm::update_watch {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view BNET_PREFIX = "bnet:";
constexpr std::string_view BATTLENET_TITLE_PREFIX = "Battle.net: ";

// Spelled out as ASCII ranges, so the answer does not depend on the locale and bytes from 0x80 up
// are refused.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::vector<std::string> read_notified(db::Db& db) {
  auto row = settings::read(db, NOTIFIED_KEY);
  // An unreadable row, a missing row and a malformed list all give an empty list, so every pending
  // update then counts as new.
  if (!row || !*row) return {};
  auto list = lighting::json::parse_string_list(**row);
  if (!list) return {};
  return std::move(*list);
}

void announce(const CheckEnv& env, const std::vector<const PendingUpdate*>& fresh, std::string_view title_prefix,
              bool with_image, std::string_view launch) {
  // No text means `fresh` is empty; returning here is what makes the `front()` below valid.
  auto text = toast_text(fresh);
  if (!text) return;
  std::optional<ToastImage> image;
  // A notification for several games carries the picture of the first one.
  if (with_image && env.header_image) image = env.header_image(fresh.front()->app_id);
  const std::string title = std::string(title_prefix) + text->first;
  // The outcome does not reach `check_once`: the keys are stored even when showing fails, so the
  // notification is not repeated.
  if (env.notifier) show_toast(*env.notifier, title, text->second, image, launch);
  else error_log::record(NOTIFY_ERROR, error_log::modules::UPDATE_WATCH);
}

}  // namespace

std::optional<PendingUpdate> steam_candidate(const steam_local::InstalledGame& g) {
  // Tests one bit, since others may be set with it: flags 6 (4 + 2) pass, flags 4 do not.
  if (!g.fully_installed || !g.build_id || (g.state_flags & 2) == 0) return std::nullopt;
  PendingUpdate u;
  u.key = fmt::format("{}:{}", g.app_id, *g.build_id);
  u.title = g.name.empty() ? fmt::format("App {}", g.app_id) : g.name;
  u.app_id = g.app_id;
  return u;
}

// The pointers refer into `candidates`, which must stay alive and unchanged while the result is
// used. A key that occurs twice among the candidates is returned twice.
std::vector<const PendingUpdate*> select_new(const std::vector<PendingUpdate>& candidates,
                                             const std::vector<std::string>& notified) {
  const std::unordered_set<std::string> seen(notified.begin(), notified.end());
  std::vector<const PendingUpdate*> out;
  for (const auto& c : candidates)
    if (!seen.contains(c.key)) out.push_back(&c);
  return out;
}

std::optional<std::pair<std::string, std::string>> toast_text(std::span<const PendingUpdate* const> updates) {
  const std::size_t n = updates.size();
  if (n == 0) return std::nullopt;
  if (n == 1) return std::pair<std::string, std::string>{"Update available", updates[0]->title};
  std::string body;
  for (std::size_t i = 0; i < std::min<std::size_t>(n, 3); ++i) {
    if (i) body += ", ";
    body += updates[i]->title;
  }
  // For five updates the body reads "A, B, C and 2 more"; for exactly three it ends after the
  // third title. The test also keeps the unsigned `n - 3` from wrapping.
  if (n > 3) body += fmt::format(" and {} more", n - 3);
  return std::pair<std::string, std::string>{fmt::format("{} game updates available", n), std::move(body)};
}

std::string file_url(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  std::string out = "file://";
  for (unsigned char c : abs.string()) {
    if (is_unreserved(c) || c == '/') out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

void show_toast(platform::Notifier& notifier, std::string_view title, std::string_view body,
                const std::optional<ToastImage>& image, std::string_view launch) {
  platform::Notification n;
  n.title = std::string(title);
  n.body = std::string(body);
  n.launch = std::string(launch);
  if (image) {
    n.picture = platform::NotificationPicture{image->kind == ToastImage::Kind::Hero
                                                  ? platform::NotificationPicture::Kind::Hero
                                                  : platform::NotificationPicture::Kind::Logo,
                                              file_url(image->path)};
  }
  // An exception from the notifier is treated like a returned error, so either way one log entry
  // is made and the caller carries on.
  bool ok = false;
  try {
    ok = notifier.show(n).has_value();
  } catch (...) {
    ok = false;
  }
  if (!ok) error_log::record(NOTIFY_ERROR, error_log::modules::UPDATE_WATCH);
}

void show_toast(const AppHandle& app, std::string_view title, std::string_view body,
                const std::optional<ToastImage>& image, std::string_view launch) {
  show_toast(app.notifier(), title, body, image, launch);
}

CheckEnv real_env(std::shared_ptr<db::Db> db, platform::Notifier* notifier, std::optional<fs::path> data_dir) {
  CheckEnv env;
  env.db = std::move(db);
  env.notifier = notifier;
  env.steam_scan = []() -> std::optional<std::vector<steam_local::InstalledGame>> {
    try {
      return steam_local::scan_installed_games();
    } catch (...) {
      // None, unlike an empty list, tells `check_once` to keep the stored Steam keys.
      return std::nullopt;
    }
  };
  env.battlenet_scan = [](std::stop_token stop, std::vector<std::string>& unanswered) {
    return battlenet::games_with_updates(stop, &unanswered);
  };
  // The folder is worked out once and held by value, since the function outlives `data_dir`.
  // Without a data folder, notifications are shown without a picture.
  env.header_image = [folder = data_dir ? std::optional<fs::path>(*data_dir / art::FOLDER) : std::nullopt](
                         std::uint32_t app_id) -> std::optional<ToastImage> {
    if (!folder) return std::nullopt;
    return art::header_image_in(*folder, app_id);
  };
  env.now = &clock::unix_now_secs;
  return env;
}

void check_once(const CheckEnv& env, std::stop_token stop) {
  if (!env.db) return;
  db::Db& db = *env.db;
  // Returning here leaves the stored keys alone, so updates announced before the switch-off are
  // not announced again after it is turned back on.
  if (!settings::read_bool(db, "update_notifications", true).value_or(true)) return;

  // Steam.
  std::optional<std::vector<steam_local::InstalledGame>> scan;
  if (env.steam_scan) scan = env.steam_scan();
  std::vector<PendingUpdate> steam;
  if (scan)
    for (const auto& g : *scan)
      if (auto c = steam_candidate(g)) steam.push_back(std::move(*c));

  // Read once, before anything is written: both announcements and the keys carried over below work
  // from the list of the previous check.
  const std::vector<std::string> notified = read_notified(db);
  announce(env, select_new(steam, notified), "", true, STEAM_LAUNCH);

  // Battle.net.
  std::vector<std::string> unanswered;
  std::vector<battlenet::BattlenetGame> games;
  if (env.battlenet_scan) games = env.battlenet_scan(stop, unanswered);
  std::vector<PendingUpdate> bnet;
  for (const auto& g : games)
    if (g.update_pending)
      bnet.push_back(PendingUpdate{fmt::format("{}{}:{}", BNET_PREFIX, g.uid, g.build_config), g.name, 0});
  announce(env, select_new(bnet, notified), BATTLENET_TITLE_PREFIX, false, BATTLENET_LAUNCH);

  // Bookkeeping: what is pending now, plus what could not be looked at.
  Json keys = Json::array();
  // A successful scan replaces the Steam keys, even with none. A key that is no longer pending is
  // thereby forgotten and would be announced again if it came back.
  if (scan) {
    for (const auto& c : steam) keys.push_back(c.key);
  } else {
    for (const auto& k : notified)
      if (!k.starts_with(BNET_PREFIX)) keys.push_back(k);
  }
  for (const auto& c : bnet) keys.push_back(c.key);
  const std::unordered_set<std::string> unknown(unanswered.begin(), unanswered.end());
  for (const auto& k : notified) {
    if (!k.starts_with(BNET_PREFIX)) continue;
    const std::string_view rest = std::string_view(k).substr(BNET_PREFIX.size());
    // The uid ends at the first colon after the prefix: "bnet:x1:b7" leaves "x1:b7" and gives
    // "x1". A stored key without that colon is dropped.
    const std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos && unknown.contains(std::string(rest.substr(0, colon)))) keys.push_back(k);
  }
  std::string text;
  try {
    text = keys.dump();
  } catch (...) {
    // With an empty list stored, the next check takes every pending update as new.
    text = "[]";
  }
  const std::int64_t now = env.now ? env.now() : clock::unix_now_secs();
  if (!settings::put(db, NOTIFIED_KEY, text, now))
    error_log::record(NOTIFIED_WRITE_ERROR, error_log::modules::UPDATE_WATCH);
}

// ---- the watcher ----

struct Watcher::State : std::enable_shared_from_this<State> {
  Check check;
  Schedule schedule;
  // Guards the flags, the count and the timer. `check` is set in `create` before the state is
  // shared, so the task reads it without the lock.
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  // Never cleared, so a stopped watcher cannot be started again.
  bool stopped = false;
  // True from `fire` until `finish`; `stop` waits for it to fall.
  bool running = false;
  std::uint64_t done = 0;
  std::stop_source stop_source;
  std::shared_ptr<boost::asio::steady_timer> timer;

  // Under the lock.
  void arm(std::chrono::steady_clock::duration d) {
    timer = std::make_shared<boost::asio::steady_timer>(runtime::global().io(), d);
    // The handler owns the state and the state owns the timer, so the state lives at least until
    // the wait ends or is cancelled.
    timer->async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->fire();
    });
  }

  // Ends a check: also when its blocking task was dropped unrun.
  struct Ticket {
    std::shared_ptr<State> self;
    Ticket() = default;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() {
      if (self) self->finish();
    }
  };

  void fire() {
    {
      // The lock covers only this block: if the task is dropped at once, the ticket may call
      // `finish` within `fire`, which takes the same mutex. The `stopped` test catches a timer
      // that had already expired when `stop` cancelled it.
      std::lock_guard l(m);
      if (stopped) return;
      running = true;
    }
    auto ticket = std::make_shared<Ticket>();
    ticket->self = shared_from_this();
    runtime::global().spawn_blocking([ticket]() mutable {
      State& s = *ticket->self;
      try {
        s.check(s.stop_source.get_token());
      } catch (const std::exception& e) {
        std::fprintf(stderr, "update watcher: check failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "update watcher: check failed\n");
      }
      // Gives up the task's share of the ticket; `finish` runs once `fire` has let go of its own
      // share too.
      ticket.reset();
    });
  }

  void finish() {
    std::lock_guard l(m);
    running = false;
    ++done;
    cv.notify_all();
    // The period counts from the end of a check: with the default schedule, a first check that
    // starts at 60 s and takes 20 s is followed by one at 1880 s.
    if (!stopped) arm(schedule.period);
  }
};

std::shared_ptr<Watcher> Watcher::create(Check check, Schedule schedule) {
  auto s = std::make_shared<State>();
  s->check = std::move(check);
  s->schedule = schedule;
  return std::shared_ptr<Watcher>(new Watcher(std::move(s)));
}

Watcher::~Watcher() { stop(); }

void Watcher::start() {
  std::lock_guard l(state_->m);
  if (state_->started || state_->stopped) return;
  state_->started = true;
  state_->arm(state_->schedule.first);
}

// Must not be called from within the check, which would then wait for itself. Later calls skip the
// cancelling but still wait.
void Watcher::stop() {
  std::unique_lock l(state_->m);
  if (!state_->stopped) {
    state_->stopped = true;
    state_->stop_source.request_stop();
    // The timer is not safe for concurrent use, so the cancel is posted to the runtime's io
    // context; the captured pointer keeps the timer alive until then.
    if (auto t = state_->timer)
      boost::asio::post(runtime::global().io(), [t] { t->cancel(); });
  }
  // Waiting releases the mutex, which `finish` needs to clear `running`.
  state_->cv.wait(l, [&] { return !state_->running; });
}

std::uint64_t Watcher::checks() const {
  std::lock_guard l(state_->m);
  // Includes checks that threw and those dropped before they ran, since `finish` counts them all.
  return state_->done;
}

void run(AppHandle& app) {
  auto db = app.try_state<db::Db>();
  if (!db) return;
  std::optional<fs::path> data_dir;
  if (auto d = app.process().app_data_dir()) data_dir = std::move(*d);
  CheckEnv env = real_env(std::move(db), &app.notifier(), std::move(data_dir));
  auto watcher = Watcher::create([env = std::move(env)](std::stop_token stop) { check_once(env, stop); }, {});
  // Managed before it is started, so a refused watcher is destroyed without ever having armed a
  // timer.
  if (!app.manage(watcher)) return;  // already running
  watcher->start();
}

void stop(AppHandle& app) {
  if (auto w = app.try_state<Watcher>()) w->stop();
}

}  // namespace qm::update_watch
