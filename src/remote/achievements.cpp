#include "remote/achievements.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <limits>

#include "auth/user.hpp"
#include "core/runtime.hpp"
#include "db/state.hpp"
#include "settings/settings.hpp"
#include "steam_local/install.hpp"

namespace qm::remote::achievements {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

struct Gates {
  bool enabled = false;
  bool achievements = true;
};

// `remote_enabled` counts as off and `remote_achievements` as on when they
// cannot be read.
Gates read_gates(AppHandle& app) {
  Gates g;
  auto db = db::try_state(app);
  if (!db) return g;
  g.enabled = settings::read_bool(*db, "remote_enabled", false).value_or(false);
  if (!g.enabled) return g;
  g.achievements = settings::read_bool(*db, "remote_achievements", true).value_or(true);
  return g;
}

std::optional<TrackedGame> new_tracked_game(AppHandle& app, std::uint32_t app_id, std::int64_t since,
                                            std::optional<std::string> name) {
  auto steam_id = current_steam_id(app);
  if (!steam_id) return std::nullopt;
  auto account = account_id(*steam_id);
  if (!account) return std::nullopt;
  auto install = steam_local::locate();
  if (!install) return std::nullopt;
  TrackedGame t;
  t.app_id = app_id;
  t.since = since;
  t.stats_path = stats_file_path(install->root, *account, app_id);
  t.schema_path = schema_file_path(install->root, app_id);
  t.game_name = std::move(name);
  return t;
}

// Steps 3 to 5 of a pass in one visit to the blocking pool (a pass that
// finds nothing new costs one hand-over and back): the two settings; when
// both are on, a new tracked game unless the one followed stays
// (`kept_stats` is its stats file); then the stats file's time.
struct Probe {
  Gates gates;
  std::optional<TrackedGame> fresh;
  std::optional<FileTime> modified;
};

Probe probe(AppHandle& app, std::uint32_t app_id, std::int64_t since, const std::optional<std::string>& name,
            const std::filesystem::path* kept_stats) {
  Probe p;
  p.gates = read_gates(app);
  if (!p.gates.enabled || !p.gates.achievements) return p;
  if (!kept_stats) {
    p.fresh = new_tracked_game(app, app_id, since, name);
    if (!p.fresh) return p;
  }
  p.modified = stats_file_modified(kept_stats ? *kept_stats : p.fresh->stats_path);
  return p;
}

// A blocking step on the blocking pool; one that ends abnormally gives the
// default value (no result). Steps are named locals at their call: g++ 12
// mishandles temporaries with destructors inside a co_await expression.
template <class F, class R = std::invoke_result_t<const F&>>
asio::awaitable<R> blocking(const F& f) {
  try {
    co_return co_await runtime::on_blocking_pool(runtime::global(), f);
  } catch (...) {
    co_return R{};
  }
}

// Seconds as milliseconds; a time past what milliseconds can hold (a
// 64-bit time in a damaged or hostile stats file) stays at the largest.
std::int64_t unlock_ms(std::int64_t seconds) {
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max() / 1000;
  return seconds > most ? std::numeric_limits<std::int64_t>::max() : seconds * 1000;
}

std::string unlock_id(std::uint32_t app_id, std::string_view api_name, std::int64_t unlocked_at) {
  return std::to_string(app_id) + ":" + std::string(api_name) + ":" + std::to_string(unlocked_at);
}

}  // namespace

Environment system_environment() {
  Environment env;
  env.now_ms = [] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? std::int64_t{0} : static_cast<std::int64_t>(ms);
  };
  env.monotonic = [] { return std::chrono::steady_clock::now(); };
  env.language = [] { return steam_language(); };
  return env;
}

std::optional<std::uint32_t> steam_app_id(const std::optional<NowPlaying>& record) {
  if (!record || record->source != "steam") return std::nullopt;
  return parse_app_id(record->id);
}

std::optional<std::string> current_steam_id(AppHandle& app) {
  auto db = db::try_state(app);
  if (!db) return std::nullopt;
  auto user = db::load_current_user(*db);
  if (!user || !*user) return std::nullopt;
  return std::move((*user)->steam_id);
}

std::vector<std::pair<AchievementKey, std::int64_t>> new_unlocks(const UnlockTimes& times, std::int64_t since,
                                                                 const std::set<AchievementKey>& announced) {
  std::vector<std::pair<AchievementKey, std::int64_t>> out;
  for (const auto& [key, at] : times)
    if (at >= since && !announced.contains(key)) out.emplace_back(key, at);
  // The map is already in key order, so a stable sort by time gives time,
  // then stat key, then bit key.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return out;
}

std::vector<Achievement> publishable(std::vector<Achievement> list, std::int64_t now_ms) {
  std::erase_if(list, [now_ms](const Achievement& a) { return now_ms - a.unlocked_at > PUBLISHED_FOR_MS; });
  std::stable_sort(list.begin(), list.end(),
                   [](const Achievement& a, const Achievement& b) { return a.unlocked_at > b.unlocked_at; });
  if (list.size() > MAX_PUBLISHED) list.resize(MAX_PUBLISHED);
  return list;
}

Feed::Feed(AppHandle& app, Environment env) : app_(app), env_(std::move(env)) {
  const Environment defaults = system_environment();
  if (!env_.now_ms) env_.now_ms = defaults.now_ms;
  if (!env_.monotonic) env_.monotonic = defaults.monotonic;
  if (!env_.language) env_.language = defaults.language;
  language_ = env_.language();
}

asio::awaitable<void> Feed::pass(AchievementsFeed::Sender& out, const NowPlayingFeed::Receiver& now_playing) {
  // 1 and 2. The game being played.
  const std::optional<NowPlaying> record = now_playing.borrow();
  const auto app_id = steam_app_id(record);
  if (!app_id) {
    tracked_.reset();
    co_return;
  }

  // 3 to 5. Both settings; the same play or a new one; the stats file's time.
  const std::int64_t since = record->started_at / 1000 - EARLY_UNLOCK_SECS;
  const bool same_play = tracked_ && tracked_->app_id == *app_id && tracked_->since == since;
  const std::filesystem::path* kept_stats = same_play ? &tracked_->stats_path : nullptr;
  const auto probe_step = [&app = app_, id = *app_id, since, &name = record->name, kept_stats] {
    return probe(app, id, since, name, kept_stats);
  };
  Probe p = co_await blocking(probe_step);
  if (!p.gates.enabled || !p.gates.achievements) {
    tracked_.reset();
    co_return;
  }
  if (!same_play) {
    // A new play: any step that failed leaves none, and the next pass tries again.
    tracked_ = std::move(p.fresh);
    if (!tracked_) co_return;
  }
  TrackedGame& game = *tracked_;
  const auto modified = p.modified;
  if (!modified || game.stats_time == modified) co_return;

  // 6. Its unlock times; a failed read is tried again at the next pass.
  const auto read_step = [&path = game.stats_path] { return load_user_stats(path); };
  const auto stats = co_await blocking(read_step);
  if (!stats) co_return;
  game.stats_time = modified;
  const UnlockTimes times = unlock_times(*stats);

  // 7. What is new.
  const auto found = new_unlocks(times, game.since, game.announced);
  if (found.empty()) co_return;

  // 8. The schema, when it lacks what is new.
  const bool schema_lacks =
      !game.schema || game.schema->achievements.empty() ||
      std::any_of(found.begin(), found.end(), [&](const auto& f) { return !game.schema->achievements.contains(f.first); });
  if (schema_lacks) {
    const auto schema_step = [&path = game.schema_path, &language = language_]() -> std::optional<AchievementSchema> {
      return load_schema(path, language);
    };
    game.schema = co_await blocking(schema_step);
  }
  if (!game.game_name && game.schema) game.game_name = game.schema->game_name;

  // 9. Names.
  std::vector<NewUnlock> unlocks;
  unlocks.reserve(found.size());
  for (const auto& [key, at] : found) {
    game.announced.insert(key);
    NewUnlock u{key, {}, {}, {}, {}, at};
    const SchemaAchievement* s = nullptr;
    if (game.schema)
      if (auto it = game.schema->achievements.find(key); it != game.schema->achievements.end()) s = &it->second;
    if (s) {
      u.api_name = s->api_name;
      u.name = s->display_name;
      u.description = s->description;
      u.icon = s->icon;
    } else {
      u.api_name = key.first + "_" + key.second;
      u.name = std::string(FALLBACK_NAME);
    }
    unlocks.push_back(std::move(u));
  }

  // 10. Web data.
  AchievementWebData& web = web_[game.app_id];
  co_await refresh(web, game.app_id, env_.monotonic);

  // 11. The new list.
  const auto steam_id_step = [&app = app_] { return current_steam_id(app); };
  const auto steam_id = co_await blocking(steam_id_step);
  std::vector<Achievement> list = out.borrow();
  for (const NewUnlock& u : unlocks) {
    Achievement a;
    a.id = unlock_id(game.app_id, u.api_name, u.unlocked_at);
    a.app_id = game.app_id;
    a.game = game.game_name;
    a.api_name = u.api_name;
    a.name = u.name;
    a.description = u.description;
    a.icon_url = icon_url(game.app_id, u.icon);
    a.unlocked_at = unlock_ms(u.unlocked_at);
    if (auto it = web.percentages.find(u.api_name); it != web.percentages.end()) a.global_percent = it->second;
    if (auto it = web.site_entries.find(u.api_name); it != web.site_entries.end()) a.points = it->second.points;
    a.links = links(game.app_id, u.api_name, u.name, web, steam_id);
    list.push_back(std::move(a));
  }

  // 12. Publish.
  out.send(publishable(std::move(list), env_.now_ms()));
}

asio::awaitable<void> run(AppHandle& app, AchievementsFeed::Sender out, NowPlayingFeed::Receiver now_playing,
                          ShutdownReceiver shutdown) {
  co_await run_with(app, std::move(out), std::move(now_playing), std::move(shutdown), system_environment());
}

namespace {

// The task's loop. It runs on the blocking pool: nearly every step of a
// pass blocks (settings, file attributes, files, web requests), and there
// each one runs on the thread that reached it instead of being handed over
// and back, which is most of what an idle pass would cost. Its waits are
// timers and the shutdown feed, which hold no thread.
asio::awaitable<void> loop(AppHandle& app, AchievementsFeed::Sender out, NowPlayingFeed::Receiver now_playing,
                           ShutdownReceiver shutdown, Environment env) {
  // The language is read from the client's file once.
  std::string lang = env.language ? env.language() : steam_language();
  if (lang.empty()) lang = DEFAULT_LANGUAGE;
  env.language = [lang] { return lang; };
  Feed feed(app, std::move(env));
  asio::steady_timer wait(co_await asio::this_coro::executor);
  for (;;) {
    co_await feed.pass(out, now_playing);
    // 13. The pause, or the end.
    wait.expires_after(feed.environment().interval);
    auto woke = co_await (shutdown.changed() || wait.async_wait(asio::use_awaitable));
    if (woke.index() == 0) co_return;
  }
}

}  // namespace

asio::awaitable<void> run_with(AppHandle& app, AchievementsFeed::Sender out, NowPlayingFeed::Receiver now_playing,
                               ShutdownReceiver shutdown, Environment env) {
  co_await asio::co_spawn(
      runtime::global().blocking(),
      loop(app, std::move(out), std::move(now_playing), std::move(shutdown), std::move(env)), asio::use_awaitable);
}

}  // namespace qm::remote::achievements
