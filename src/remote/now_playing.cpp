/*
 * Works out which game is running and since when, and sends each change to a feed. run_with drives
 * a Tracker: each pass probes for a game, compares the result with what was last published, and
 * looks up the details only when the game is another one. A game that is no longer seen stays
 * published until GONE_AFTER has gone by. The probe, the lookup and both clocks come in through
 * the Environment, so the Tracker itself holds only the rules.
 */
#include "remote/now_playing.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <charconv>

#include "auth/user.hpp"
#include "battlenet/battlenet.hpp"
#include "core/endpoints.hpp"
#include "core/runtime.hpp"
#include "db/state.hpp"
#include "library/game_cache.hpp"
#include "metadata/rows.hpp"
#include "steam_local/install.hpp"
#include "steam_local/steam_local.hpp"

namespace qm::remote::now_playing {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// ---- the probe and the lookup ----

Probe probe_running_game(std::optional<std::string> remembered, bool rescan) {
  // Steam goes first. When it has a game, the remembered Battle.net id is dropped, and only a
  // later rescan can bring it back.
  if (auto app = steam_local::running_app_id()) return {RunningGame{"steam", std::to_string(*app)}, std::nullopt};
  // Without a rescan the remembered id is given back unchecked, so a game that has ended may still
  // be reported until the next one.
  if (rescan) remembered = battlenet::running_game_uid();
  if (!remembered) return {std::nullopt, std::nullopt};
  return {RunningGame{"battlenet", *remembered}, remembered};
}

// The whole text must be a decimal number of 32 bits. One leading plus is taken off here because
// from_chars accepts none: "+440" gives 440, while "+", "12x", "-1" and "4294967296" give nothing.
std::optional<std::uint32_t> parse_app_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

namespace {

std::optional<std::string> cached_name(db::Db& db, std::uint32_t app_id) {
  auto user = db::load_current_user(db);
  if (!user || !*user) return std::nullopt;
  std::optional<std::string> name;
  auto visited = db::visit_game_cache(db, (*user)->steam_id, [&](const db::CachedGameView& g) {
    // The first entry with this id gives the name; later ones are passed over.
    if (!name && g.app_id == app_id) name.emplace(g.name);
  });
  if (!visited) return std::nullopt;
  return name;
}

std::string header_art(db::Db& db, std::uint32_t app_id) {
  const std::uint32_t ids[] = {app_id};
  std::optional<std::string> header;
  bool first = true;
  auto visited = db::visit_app_metadata(db, ids, [&](const db::AppMetadataView& row) {
    // Only the first row counts: if it has no header picture, a later row's is not used and the
    // standard address below serves instead.
    if (first && row.header_url) header.emplace(*row.header_url);
    first = false;
  });
  if (visited && header) return std::move(*header);
  return endpoints::current().steam_assets + "/steam/apps/" + std::to_string(app_id) + "/header.jpg";
}

std::optional<std::int64_t> last_played_ms(std::uint32_t app_id) {
  auto install = steam_local::locate();
  if (!install) return std::nullopt;
  auto libraries = steam_local::library_folders(*install);
  if (!libraries) return std::nullopt;
  for (const auto& lib : *libraries) {
    // An entry that could not be read is skipped, so one bad library does not hide the others.
    if (!lib || std::find(lib->app_ids.begin(), lib->app_ids.end(), app_id) == lib->app_ids.end()) continue;
    auto played = steam_local::read_last_played(steam_local::app_manifest_path(lib->folder, app_id));
    // The first library that lists the app decides, even when its time is unusable. The upper
    // bound keeps the step from seconds to milliseconds from overflowing: 1700000000 becomes
    // 1700000000000.
    if (!played || *played <= 0 || *played > INT64_MAX / 1000) return std::nullopt;
    return *played * 1000;
  }
  return std::nullopt;
}

}  // namespace

NowPlayingDetails build_now_playing(const AppHandle& app, const RunningGame& game) {
  NowPlayingDetails d;
  if (game.source == "battlenet") {
    for (auto& g : battlenet::installed_games()) {
      if (g.uid != game.id) continue;
      d.name = std::move(g.name);
      d.art_url = std::move(g.cover_url);
      break;
    }
    return d;
  }
  auto app_id = parse_app_id(game.id);
  if (!app_id) return d;
  // With no database the name and the art stay empty; the last played time comes from disk and is
  // still read.
  if (auto db = db::try_state(app)) {
    d.name = cached_name(*db, *app_id);
    d.art_url = header_art(*db, *app_id);
  }
  d.last_played = last_played_ms(*app_id);
  return d;
}

std::int64_t started_at(const NowPlayingDetails& details, std::int64_t now_ms) {
  if (details.last_played) {
    const std::int64_t l = *details.last_played;
    // The time on disk counts as this run's start only if it lies in the past and within the
    // window. A time in the future or from an older run gives way to the present.
    if (l < now_ms && now_ms - l <= LAST_PLAYED_WINDOW_MS) return l;
  }
  return now_ms;
}

std::int64_t unix_now_millis() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

// ---- the passes ----

Tracker::Tracker(Environment env) : env_(std::move(env)), last_seen_(env_.monotonic()) {}

// The outer optional says whether anything changed, the inner one what is published now. An empty
// outer value means nothing to send; a filled outer value with an empty inner one means the game
// has ended.
std::optional<std::optional<NowPlaying>> Tracker::pass() {
  const bool rescan = passes_ % SCAN_EVERY == 0;
  // Counted before the probe, so a pass whose probe throws uses up its turn, a rescan included.
  ++passes_;
  Probe probe;
  try {
    probe = env_.probe(remembered_, rescan);
  } catch (...) {
    // A failed probe is no sign that the game has ended: the remembered id, the published game and
    // the time it was last seen all stay.
    return std::nullopt;
  }
  remembered_ = std::move(probe.remembered);

  if (probe.game) {
    last_seen_ = env_.monotonic();
    const RunningGame& game = *probe.game;
    // The same game is not looked up again, so its start time does not move while it runs.
    // last_seen_ has already been renewed above.
    if (published_ && published_->source == game.source && published_->id == game.id) return std::nullopt;
    NowPlayingDetails details;
    try {
      details = env_.lookup(game);
    } catch (...) {
      // The game is published even without details. As it then counts as known, the lookup is not
      // repeated while it stays published.
      details = {};
    }
    const std::int64_t now = env_.wall_ms();
    published_ = NowPlaying{game.source, game.id, std::move(details.name), std::move(details.art_url),
                            game.source == "steam" ? started_at(details, now) : now};
    return std::optional<NowPlaying>(published_);
  }

  if (!published_) return std::nullopt;
  const auto now = env_.monotonic();
  // The difference is cut to whole seconds, so 9.9 seconds count as 9. A reading before last_seen_
  // counts as no time gone by.
  if (now < last_seen_ || std::chrono::duration_cast<std::chrono::seconds>(now - last_seen_) < GONE_AFTER)
    return std::nullopt;
  published_.reset();
  return std::optional<NowPlaying>();
}

// The lookup keeps a reference to app, which must therefore outlive the Tracker that holds this
// environment.
Tracker::Environment system_environment(AppHandle& app) {
  return {
      .probe = [](std::optional<std::string> remembered,
                  bool rescan) { return probe_running_game(std::move(remembered), rescan); },
      .lookup = [&app](const RunningGame& game) { return build_now_playing(app, game); },
      .monotonic = [] { return MonotonicClock::now(); },
      .wall_ms = [] { return unix_now_millis(); },
  };
}

// g++ 12 takes Asio's aligned allocation of the coroutine frame and its
// matching release, once both are inlined here, for a mismatched pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> run_with(Tracker::Environment env, NowPlayingFeed::Sender feed, ShutdownReceiver shutdown,
                               std::chrono::milliseconds pause) {
  Tracker tracker(std::move(env));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // A pass may read the disk and the database, so it runs on the blocking pool. It is awaited
    // before the timer is set, so passes never overlap and the Tracker needs no lock.
    auto changed = co_await runtime::on_blocking_pool(runtime::global(), [&tracker] { return tracker.pass(); });
    if (changed) feed.send(std::move(*changed));
    timer.expires_after(pause);
    // Whichever ends first wakes the loop; index 1 is the shutdown. It is awaited only here, so a
    // pass under way is finished first. as_tuple hands over a timer error as a value instead of
    // throwing it.
    auto woke = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || shutdown.changed());
    if (woke.index() == 1) co_return;
  }
}
#pragma GCC diagnostic pop

asio::awaitable<void> run(AppHandle& app, NowPlayingFeed::Sender feed, ShutdownReceiver shutdown) {
  return run_with(system_environment(app), std::move(feed), std::move(shutdown));
}

}  // namespace qm::remote::now_playing
