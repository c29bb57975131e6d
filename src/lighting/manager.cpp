/*
 * Decides which theme the lights show and keeps the backends in step with it. Each `Manager::turn`
 * handles at most one message, takes in backends opened in the background, polls settings and
 * game, lets `choose` pick a theme, opens or closes backends, sends the due frames and publishes
 * the state. Opener and closer threads do not touch the output: openers deliver through a channel,
 * and a shared count of running shutdowns makes them wait where a kind must be closed first.
 * `Service` runs the turns on its own thread and stops it within a time limit.
 */
#include "lighting/manager.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "core/runtime.hpp"
#include "lighting/auto_palette.hpp"
#include "lighting/devices.hpp"
#include "lighting/effects.hpp"
#include "lighting/store.hpp"
#include "lighting/wallpaper.hpp"
#include "steam_local/steam_local.hpp"

namespace qm::lighting::manager {

namespace {

using namespace std::chrono_literals;

// Unless a resend is forced, a backend gets a new frame no sooner than its interval after the last
// one, and only when a colour channel moved by more than the tolerance. `due` applies these
// limits.
constexpr std::chrono::milliseconds GOVEE_MIN_INTERVAL{100};
constexpr std::chrono::milliseconds MIN_INTERVAL{33};
constexpr std::chrono::seconds CHROMA_REFRESH{1};
constexpr int GOVEE_TOLERANCE = 8;
constexpr int TOLERANCE = 2;

// The capture of a manager that was given none.
class NoCapture final : public platform::ScreenCapture {
 public:
  std::expected<std::unique_ptr<platform::ScreenDuplication>, std::string> duplicate_primary() override {
    return std::unexpected(std::string("no screen capture"));
  }
};

bool contains(const std::vector<LightingSource>& v, LightingSource s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Removed backends of kinds that must finish their shutdown before a new
// backend of the kind opens: how many of each kind are still shutting down.
class Closing {
 public:
  void add(LightingSource k) {
    std::lock_guard l(m_);
    ++count_[static_cast<std::size_t>(k)];
  }
  void done(LightingSource k) {
    {
      std::lock_guard l(m_);
      --count_[static_cast<std::size_t>(k)];
    }
    cv_.notify_all();
  }
  // False when `stop` was requested first.
  bool wait_none(LightingSource k, std::stop_token stop) {
    std::unique_lock l(m_);
    // An empty stop token can never be stopped, so a call with one, as `show` makes for a new
    // output, blocks until the count is 0.
    return cv_.wait(l, stop, [&] { return count_[static_cast<std::size_t>(k)] == 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable_any cv_;
  // Indexed by the value of the `LightingSource`, so the array needs an entry for the highest one.
  std::array<int, 5> count_{};
};

void report(std::string_view what) { runtime::report_failure("lighting", what); }

// Shuts every slot's backend down, each on a thread of its own, and waits
// for all of them.
void shutdown_backends(std::vector<BackendSlot> slots) {
  if (slots.empty()) return;
  std::vector<std::jthread> threads;
  threads.reserve(slots.size());
  for (auto& slot : slots)
    threads.emplace_back([backend = slot.release()]() mutable {
      // An exception that leaves a thread's function ends the process, so a failed shutdown is
      // reported and the other threads go on.
      try {
        shut_down(std::move(backend));
      } catch (...) {
        report(runtime::describe(std::current_exception()));
      }
    });
}  // the threads are joined here

// Backends on their way out: shut down when the batch ends (on a closer
// thread, or on whichever thread drops it), then counted as closed.
struct Batch {
  std::vector<BackendSlot> slots;
  std::shared_ptr<Closing> closing;
  // One entry for each slot added to `closing`, so that the destructor takes off exactly what the
  // constructor put on.
  std::vector<LightingSource> counted;
  Batch(std::vector<BackendSlot> s, std::shared_ptr<Closing> c, const SourceSet& serial)
      : slots(std::move(s)), closing(std::move(c)) {
    // Counted on the constructing thread, before a closer starts, so that an opener started
    // afterwards is sure to see the count and wait.
    for (const auto& slot : slots)
      if (serial.contains(slot.source)) {
        closing->add(slot.source);
        counted.push_back(slot.source);
      }
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch() {
    // This returns only when the shutdown threads are joined. Counting the kinds as done any
    // earlier would let an opener reach for a device that is still being released.
    shutdown_backends(std::move(slots));
    for (auto k : counted) closing->done(k);
  }
};

// What an opener needs, copied onto its thread.
struct Opening {
  BackendFactory factory;
  std::function<bool()> icue_running;
  // Shared because opener and closer threads can outlast the manager that started them.
  std::shared_ptr<Closing> closing;
};

// One thread per kind, each asking the factory for its kind; waits for all
// and keeps the backends in the order of the kinds.
std::vector<BackendSlot> open_kinds(const Opening& o, const std::vector<LightingSource>& kinds,
                                    std::stop_token stop) {
  std::vector<BackendSlot> out;
  if (kinds.empty() || !o.factory.open) return out;
  // Each thread writes only its own element and the vector keeps its size, so no lock is needed.
  // The inner block joins the threads before the results are read. A kind that failed, threw or
  // was stopped while waiting leaves its element without a backend and is left out.
  std::vector<std::optional<OpenedBackend>> results(kinds.size());
  {
    std::vector<std::jthread> threads;
    threads.reserve(kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i)
      threads.emplace_back([&, i] {
        const LightingSource kind = kinds[i];
        if (o.factory.shutdown_before_open.contains(kind) && !o.closing->wait_none(kind, stop)) return;
        try {
          results[i] = o.factory.open(kind);
        } catch (...) {
          report(runtime::describe(std::current_exception()));
        }
      });
  }
  for (std::size_t i = 0; i < kinds.size(); ++i)
    if (results[i] && results[i]->backend) out.emplace_back(kinds[i], std::move(results[i]->backend));
  return out;
}

// Opens the requested kinds: all but aura at once, then aura, unless iCUE
// runs, controls a motherboard or graphics card, and an icue backend is
// open or was just opened (iCUE's own device scan sets that flag first).
std::vector<BackendSlot> open_sources(const Opening& o, const std::vector<LightingSource>& kinds,
                                      const std::vector<LightingSource>& already_open, std::stop_token stop) {
  std::vector<LightingSource> first;
  for (auto k : kinds)
    if (k != LightingSource::Aura) first.push_back(k);
  auto slots = open_kinds(o, first, stop);
  if (contains(kinds, LightingSource::Aura)) {
    const bool icue_open = contains(already_open, LightingSource::Icue) ||
                           std::any_of(slots.begin(), slots.end(), [](auto& s) { return s.source == LightingSource::Icue; });
    // The running check comes last, so iCUE is asked for only when the cheaper conditions hold. An
    // aura left out here is tried again by `reopen_check` once iCUE no longer holds the board.
    const bool leave_to_icue = icue_open && icue::controls_board.load() && o.icue_running && o.icue_running();
    if (!leave_to_icue) {
      auto aura = open_kinds(o, {LightingSource::Aura}, stop);
      for (auto& s : aura) slots.push_back(std::move(s));
    }
  }
  return slots;
}

// The index is a `Manager::Impl::Kind`, so the texts must stay in the order of that enum.
std::string_view kind_text(int kind) {
  static constexpr std::array<std::string_view, 4> TEXT{"calibrate", "preview", "game", "default"};
  return TEXT[static_cast<std::size_t>(kind)];
}

std::string hex(Rgb c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }

bool differs(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) > tolerance || std::abs(a.g - b.g) > tolerance || std::abs(a.b - b.b) > tolerance;
}

}  // namespace

struct Manager::Impl {
  enum Kind { Calibrate = 0, Preview = 1, Game = 2, Default = 3 };

  // The answer of `choose`, handed on to `show`.
  struct Showing {
    Kind kind;
    std::optional<std::uint32_t> app_id;
    Theme theme;
  };

  // A blend from `origin` to the colour computed on each turn; it begins at `start` and lasts
  // FADE_TIME.
  struct Fade {
    Rgb origin;
    Time start;
  };

  // Exists only while something is shown. `sources` holds the wanted kinds and `backends` the open
  // ones; they differ while an opener is at work or after a kind failed to open.
  struct Output {
    Kind kind = Default;
    std::optional<std::uint32_t> app_id;
    Theme theme;
    std::vector<LightingSource> sources;
    std::vector<BackendSlot> backends;
    GoveeSelection govee_lights;
    // Holds `reopen_check` back while an opener has yet to deliver, as it would otherwise ask for
    // the same kinds a second time.
    bool opener_running = false;
    // The time of the last reopen check, or of the last turn that found an opener at work.
    Time reopen_timer;
    Time effect_start;
    std::optional<Fade> fade;
    // The colour of the last turn with the fade already mixed in, so a fade that interrupts
    // another one starts from what was showing and does not jump.
    std::optional<Rgb> last_output;
    std::optional<Rgb> last_wallpaper;
    // The calibration in force; none before the output's first turn.
    std::optional<std::vector<Correction>> corrections;
    std::optional<std::vector<Target>> only;
  };

  // The game-theme cache.
  enum class GameState { NotLoaded, Pending, None, Have };

  using Delivery = std::vector<BackendSlot>;

  Impl(Environment e, std::shared_ptr<Guarded<LightingState>> s, runtime::Tasks& t)
      : env(std::move(e)),
        state(std::move(s)),
        threads(t),
        capture(env.capture ? *env.capture : no_capture, t),
        wallpaper(env.wallpaper, t, env.wallpaper_poll) {
    if (!env.now) env.now = [] { return Clock::now(); };
    opening.factory = env.factory;
    opening.icue_running = env.icue_running;
    opening.closing = closing;
    auto [tx, rx] = channel::Unbounded<Delivery>::make();
    opened_tx.emplace(std::move(tx));
    opened_rx.emplace(std::move(rx));
  }

  // Held deliveries were taken off the channel earlier than what is still in it, so they go first.
  std::optional<Delivery> next_delivery() {
    if (!held.empty()) {
      Delivery d = std::move(held.front());
      held.pop_front();
      return d;
    }
    return opened_rx->try_recv();
  }

  Environment env;
  std::shared_ptr<Guarded<LightingState>> state;
  runtime::Tasks& threads;
  NoCapture no_capture;
  std::shared_ptr<Closing> closing = std::make_shared<Closing>();
  Opening opening;
  // The internal channel on which openers deliver, and the deliveries a
  // test's wait already took off it.
  std::optional<channel::Unbounded<Delivery>::Sender> opened_tx;
  std::optional<channel::Unbounded<Delivery>::Receiver> opened_rx;
  std::deque<Delivery> held;

  LightingSettings settings;
  Time settings_read;
  bool running = false;
  std::uint32_t running_id = 0;
  // Empty until the first poll, which is therefore made without waiting for the interval.
  std::optional<Time> last_poll;
  Time last_seen;
  std::optional<std::uint32_t> selection;
  std::optional<Theme> preview;
  Time preview_at;
  std::optional<CalibrationView> view;
  Time view_at;
  // Describes the cached theme of `game_app`. A Reload sets it back to NotLoaded, so the next turn
  // with an active game looks the theme up again.
  GameState game = GameState::NotLoaded;
  std::uint32_t game_app = 0;
  std::optional<Theme> game_theme;
  // Games that had a palette task during this manager's life. Entries are not removed, which
  // limits each game to one task.
  std::unordered_set<std::uint32_t> started;
  // Games whose palette task has not finished. Shared with the tasks, which remove their own entry
  // and may outlast the manager.
  std::shared_ptr<PendingSet> pending = std::make_shared<PendingSet>();
  std::optional<Output> output;
  std::vector<LightingProblem> problems;
  bool shut = false;

  // Declared after `env` and `no_capture`, because the constructor binds this to one of their
  // captures; they must be built before it and destroyed after it.
  capture::Control capture;
  wallpaper::Watcher wallpaper;

  // ---- settings, game, showing ----

  void read_settings(Time now) {
    settings = apply_settings(*env.db);
    settings_read = now;
  }

  // A game counts as gone only after GAME_GONE_AFTER without a sighting, so a short gap in the
  // answers does not switch the lights. Disabled lighting forgets the game at once.
  void poll_game(Time now) {
    if (!settings.enabled) {
      running = false;
      return;
    }
    if (last_poll && now - *last_poll < GAME_POLL_INTERVAL) return;
    if (auto id = env.running_game ? env.running_game() : std::nullopt) {
      running = true;
      running_id = *id;
      last_seen = now;
    } else if (running && now - last_seen >= GAME_GONE_AFTER) {
      running = false;
    }
    last_poll = now;
  }

  // Fills the cache from the game's own theme, else from its stored palette, else by starting a
  // palette task. That task ends with a Reload, which clears the cache and brings a later turn
  // back here to pick up the result.
  void load_game_theme(std::uint32_t app) {
    if (game != GameState::NotLoaded && game_app == app) return;
    game_app = app;
    game_theme.reset();
    if (auto custom = theme::load_game_theme(*env.db, app)) {
      game = GameState::Have;
      game_theme = std::move(*custom);
      return;
    }
    if (auto palette = theme::load_auto_palette(*env.db, app)) {
      Theme t{Effect::Static, {}, 100, std::nullopt};
      // At most the first three palette colours are used: of five, those at 0, 1 and 2.
      for (std::size_t i = 0; i < palette->size() && i < 3; ++i) t.colors.push_back((*palette)[i]);
      if (theme::is_valid(t)) {
        game = GameState::Have;
        game_theme = std::move(t);
      } else {
        game = GameState::None;
      }
      return;
    }
    // No stored palette: one palette task per game per run.
    {
      // Still at work, for example because a Reload came in between, or because another game was
      // active for a while and this one is back.
      auto set = pending->lock();
      if (set && (*set)->contains(app)) {
        game = GameState::Pending;
        return;
      }
    }
    // `insert` reports true only the first time. Coming here again means that the task ended
    // without storing a palette; starting another would repeat the same work after each Reload,
    // without end.
    if (started.insert(app).second) {
      if (auto set = pending->lock()) (*set)->insert(app);
      if (env.spawn_palette_task) env.spawn_palette_task(app, pending);
      game = GameState::Pending;
    } else {
      game = GameState::None;
    }
  }

  // Calibration goes before a preview, a preview before the active game and the game before the
  // default theme. The first two are shown even when lighting is disabled. No answer makes `turn`
  // close the output.
  std::optional<Showing> choose(std::optional<std::uint32_t> active, const std::optional<Theme>& sync_all) {
    if (view) {
      Theme t{Effect::Static, {view->color}, 100, std::nullopt};
      if (!theme::is_valid(t)) return std::nullopt;
      return Showing{Calibrate, std::nullopt, std::move(t)};
    }
    if (preview) return Showing{Preview, std::nullopt, *preview};
    if (!settings.enabled) return std::nullopt;
    if (active) {
      // While a palette is being computed, the lights keep what they show.
      if (game == GameState::Pending && !sync_all && output) return Showing{Game, active, output->theme};
      if (sync_all) return Showing{Game, active, *sync_all};
      if (game == GameState::Have) return Showing{Game, active, *game_theme};
      // The default theme stands in for a game without its own, but the kind stays Game, so
      // `output_sources` keeps the Govee lights in.
      if (settings.default_theme) return Showing{Game, active, *settings.default_theme};
      return std::nullopt;
    }
    if (settings.default_theme) return Showing{Default, std::nullopt, *settings.default_theme};
    return std::nullopt;
  }

  // With sync-all on, a running game is shown with the Sync effect; a game that is only selected
  // in big screen is not. The game's theme, or else the default one, lends its colours and
  // brightness. Its vividness counts only if it was a Sync theme itself; otherwise `apply` takes
  // the one from the settings.
  std::optional<Theme> sync_all_theme(std::optional<std::uint32_t> active) const {
    if (!settings.sync_all || !running || active != running_id) return std::nullopt;
    const std::optional<Theme>& base = game == GameState::Have ? game_theme : settings.default_theme;
    if (!base) return Theme{Effect::Sync, {"#000000"}, 100, std::nullopt};
    return Theme{Effect::Sync, base->colors, base->brightness,
                 base->effect == Effect::Sync ? base->vividness : std::nullopt};
  }

  // ---- backends ----

  std::vector<LightingSource> output_sources(Kind kind) const {
    std::vector<LightingSource> out;
    for (auto s : settings.sources) {
      // Govee lights take part in everything but the default theme, so the step from a game to the
      // default closes their backend.
      if (s == LightingSource::Govee && kind == Default) continue;
      if (!contains(out, s)) out.push_back(s);
    }
    return out;
  }

  void close_in_background(std::vector<BackendSlot> slots) {
    if (slots.empty()) return;
    auto batch = std::make_shared<Batch>(std::move(slots), closing, env.factory.shutdown_before_open);
    // Not started (the owner is stopping): the batch shuts down right here.
    (void)threads.start("lighting-closer", [batch](std::stop_token) mutable { batch.reset(); });
  }

  // Needs an output when there are kinds to open, since the running flag is set on it. The thread
  // gets copies of what it uses, so later changes to the output do not reach it.
  void start_opener(std::vector<LightingSource> kinds, std::vector<LightingSource> already_open) {
    if (kinds.empty()) return;
    const bool started_ok =
        threads.start("lighting-opener", [o = opening, tx = *opened_tx, kinds = std::move(kinds),
                                          already = std::move(already_open)](std::stop_token stop) {
          // A delivery the manager no longer takes is shut down by the
          // dropped slots right here.
          (void)tx.send(open_sources(o, kinds, already, stop));
        });
    if (started_ok) output->opener_running = true;
  }

  std::vector<LightingSource> open_kinds_now() const {
    std::vector<LightingSource> out;
    for (const auto& s : output->backends)
      if (!contains(out, s.source)) out.push_back(s.source);
    return out;
  }

  void take_delivered() {
    while (auto delivery = next_delivery()) {
      if (output) output->opener_running = false;
      std::vector<BackendSlot> rejected;
      for (auto& slot : *delivery) {
        // A delivery can come late: the output may be closed, the kind no longer wanted, or a
        // backend of that kind already open. Such slots are turned away, which keeps `backends` to
        // one per kind.
        const bool accept = output && contains(output->sources, slot.source) &&
                            std::none_of(output->backends.begin(), output->backends.end(),
                                         [&](const BackendSlot& s) { return s.source == slot.source; });
        if (accept)
          output->backends.push_back(std::move(slot));
        else
          rejected.push_back(std::move(slot));
      }
      close_in_background(std::move(rejected));
    }
  }

  // Waits until the backends are shut down. It does not wait for an opener still at work:
  // `take_delivered` later turns its slots away, unless a new output wants them by then.
  void close_output() {
    if (!output) return;
    (void)capture.update(Vividness::Balanced, capture::Mode::Stop);
    (void)wallpaper.update(false);
    shutdown_backends(std::move(output->backends));
    output.reset();
  }

  // A new output opens its backends on the calling thread and waits for them. Later changes close
  // and open in the background, so the lights that stay keep getting frames.
  void show(Showing showing) {
    if (!output) {
      Output o;
      o.kind = showing.kind;
      o.app_id = showing.app_id;
      o.theme = std::move(showing.theme);
      o.sources = output_sources(o.kind);
      o.govee_lights = settings.govee_lights;
      o.backends = open_sources(opening, o.sources, {}, {});
      // Read after the opening, which can take a while, so that the effect starts from its
      // beginning once the backends are there.
      const Time now = env.now();
      o.reopen_timer = now;
      o.effect_start = now;
      output = std::move(o);
      return;
    }
    Output& o = *output;
    o.kind = showing.kind;
    o.app_id = showing.app_id;
    auto wanted = output_sources(o.kind);
    const bool govee_changed = settings.govee_lights != o.govee_lights;
    // The order of the kinds counts in this comparison too, but a mere reordering closes and opens
    // nothing.
    if (wanted != o.sources || govee_changed) {
      std::vector<BackendSlot> removed;
      std::vector<BackendSlot> kept;
      for (auto& s : o.backends) {
        // A new Govee selection replaces the backend although its kind is still wanted.
        if (!contains(wanted, s.source) || (s.source == LightingSource::Govee && govee_changed))
          removed.push_back(std::move(s));
        else
          kept.push_back(std::move(s));
      }
      o.backends = std::move(kept);
      // Must come before `start_opener`: where a kind has to be closed before it is opened again,
      // the count has to be up by the time the opener looks at it.
      close_in_background(std::move(removed));
      o.sources = wanted;
      o.govee_lights = settings.govee_lights;
      const auto open = open_kinds_now();
      std::vector<LightingSource> to_open;
      for (auto k : wanted)
        if (!contains(open, k)) to_open.push_back(k);
      start_opener(std::move(to_open), open);
    }
    if (showing.theme != o.theme) {
      const Time now = env.now();
      o.theme = std::move(showing.theme);
      o.effect_start = now;
      // The fade starts from the last colour shown; an output that has not shown one yet begins
      // with the new theme directly.
      if (o.last_output) o.fade = Fade{*o.last_output, now};
    }
  }

  // Once per REOPEN_INTERVAL, closes the backends that ask for it and tries iCUE and aura again
  // where they are wanted but not open. Other kinds are not reopened here.
  void reopen_check(Time now) {
    if (!output) return;
    Output& o = *output;
    if (o.opener_running) {
      // Pushed on while an opener works, so that a full interval passes after it has delivered.
      o.reopen_timer = now;
      return;
    }
    if (now - o.reopen_timer < REOPEN_INTERVAL) return;
    std::vector<bool> close(o.backends.size(), false);
    for (std::size_t i = 0; i < o.backends.size(); ++i) close[i] = o.backends[i].backend->needs_reopen();
    const bool any_aura = std::any_of(o.backends.begin(), o.backends.end(),
                                      [](auto& s) { return s.source == LightingSource::Aura; });
    bool icue_controls = false;
    if (any_aura || contains(o.sources, LightingSource::Aura))
      icue_controls = icue::controls_board.load() && env.icue_running && env.icue_running();
    // Only an icue backend that stays open keeps aura out; one about to be closed does not count.
    bool icue_stays = false;
    for (std::size_t i = 0; i < o.backends.size(); ++i)
      if (o.backends[i].source == LightingSource::Icue && !close[i]) icue_stays = true;
    const bool aura_wanted = contains(o.sources, LightingSource::Aura);
    for (std::size_t i = 0; i < o.backends.size(); ++i)
      if (o.backends[i].source == LightingSource::Aura && (!aura_wanted || (icue_controls && icue_stays)))
        close[i] = true;
    std::vector<BackendSlot> closed, kept;
    for (std::size_t i = 0; i < o.backends.size(); ++i)
      (close[i] ? closed : kept).push_back(std::move(o.backends[i]));
    o.backends = std::move(kept);
    // Waits for the shutdown, unlike `close_in_background`, so the kinds opened again below need
    // no entry in `closing`.
    shutdown_backends(std::move(closed));
    const auto open = open_kinds_now();
    std::vector<LightingSource> to_open;
    for (auto k : {LightingSource::Icue, LightingSource::Aura}) {
      if (!contains(o.sources, k) || contains(open, k)) continue;
      // Covers an icue backend that is open already. When both kinds are about to be opened,
      // `open_sources` makes the same choice after iCUE had its turn.
      if (k == LightingSource::Aura && icue_controls && contains(open, LightingSource::Icue)) continue;
      to_open.push_back(k);
    }
    start_opener(std::move(to_open), open);
    o.reopen_timer = now;
  }

  // ---- colour and frames ----

  bool due(const BackendSlot& s, Rgb color, Time now) const {
    // The backend is new, or `apply` cleared the time to force a resend.
    if (!s.last_apply) return true;
    const auto elapsed = now - *s.last_apply;
    // Chroma gets a frame again after CHROMA_REFRESH even when the colour has not changed.
    if (s.source == LightingSource::Chroma && elapsed >= CHROMA_REFRESH) return true;
    const bool govee = s.source == LightingSource::Govee;
    if (elapsed < (govee ? GOVEE_MIN_INTERVAL : MIN_INTERVAL)) return false;
    // Compared with the last colour sent, not the last one computed, so slow drifts add up. A
    // Govee light sent 100 in a channel gets nothing new up to 108; 109 is more than 8 away and
    // goes out.
    return differs(color, s.last_color, govee ? GOVEE_TOLERANCE : TOLERANCE);
  }

  void apply(Time now) {
    problems.clear();
    if (!output) return;
    Output& o = *output;
    const Theme& th = o.theme;
    const double t = std::chrono::duration<double>(now - o.effect_start).count();
    // Brightness is a percentage, so 50 gives 0.5. It is applied here to captured and wallpaper
    // colours, while `effect_color` gets the whole theme.
    const double level = th.brightness / 100.0;

    const auto captured =
        capture.update(th.vividness.value_or(settings.vividness),
                       th.effect != Effect::Sync ? capture::Mode::Stop
                                                 : (settings.capture_grid ? capture::Mode::Grid : capture::Mode::Gpu));
    const bool govee_open = std::any_of(o.backends.begin(), o.backends.end(),
                                        [](auto& s) { return s.source == LightingSource::Govee; });
    const bool govee_follows_wallpaper = th.effect == Effect::Wallpaper || settings.govee_from_wallpaper;
    // The watcher can be needed without a wallpaper theme, when open Govee lights are set to
    // follow the wallpaper. Calibration ignores that setting, because these lights then show the
    // calibration colour.
    const bool wallpaper_wanted =
        (o.kind != Calibrate && govee_open) ? govee_follows_wallpaper : th.effect == Effect::Wallpaper;
    const auto walls = wallpaper.update(wallpaper_wanted);
    std::optional<Rgb> wall;
    if (walls && !walls->empty()) wall = walls->front();

    const auto theme_govee = govee_theme_color(th);
    // Until the watcher has a colour, Govee lights that follow the wallpaper use the theme's
    // colour.
    std::optional<Rgb> govee_color = govee_follows_wallpaper ? (wall ? wall : theme_govee) : theme_govee;
    if (govee_color) govee_color = scale_color(*govee_color, level);

    // A new wallpaper colour is faded in like a new theme. This includes the first one, which
    // replaces the effect's own colour shown until then.
    if (th.effect == Effect::Wallpaper && wall && (!o.last_wallpaper || *o.last_wallpaper != *wall)) {
      o.last_wallpaper = wall;
      if (o.last_output) o.fade = Fade{*o.last_output, now};
    }

    Rgb color;
    if (captured)
      color = scale_color(*captured, level);
    else if (th.effect == Effect::Wallpaper && wall)
      color = scale_color(*wall, level);
    else
      color = effect_color(th, t);

    bool force = false;
    if (o.fade) {
      const auto elapsed = now - o.fade->start;
      if (elapsed < FADE_TIME) {
        // The share grows evenly with time: a quarter of the way through FADE_TIME it is 0.25.
        color = mix(o.fade->origin, color, std::chrono::duration<double>(elapsed) / FADE_TIME);
      } else {
        // The last blended frame may lie within the tolerance of the final colour, and `due` would
        // then hold the exact one back. Forcing a resend brings it out.
        o.fade.reset();
        force = true;
      }
    }
    o.last_output = color;

    // The calibration in force: the view's while calibrating, else the stored one.
    const std::vector<Correction>& corrections = view ? view->corrections : settings.calibration;
    const std::optional<std::vector<Target>> no_only;
    const std::optional<std::vector<Target>>& only = view ? view->only : no_only;
    // Other corrections or targets change what the lights must be sent even when the colour stays
    // the same, so `due` must not hold these frames back.
    if (!o.corrections || *o.corrections != corrections || o.only != only) {
      o.corrections = corrections;
      o.only = only;
      force = true;
    }
    if (force)
      for (auto& s : o.backends) s.last_apply.reset();

    // While calibrating, Govee lights get the calibration colour like the other kinds.
    const bool govee_own_color = govee_open && o.kind != Calibrate;
    LightingFrame frame;
    if (o.only) frame.only = std::span<const Target>(*o.only);
    frame.corrections = *o.corrections;
    for (auto& s : o.backends) {
      Rgb c = color;
      if (s.source == LightingSource::Govee && govee_own_color) {
        // With no colour of their own the Govee lights get no frame on this turn.
        if (!govee_color) continue;
        c = *govee_color;
      }
      if (!due(s, c, now)) continue;
      frame.color = c;
      frame.source = s.source;
      s.backend->apply(frame);
      s.last_apply = now;
      s.last_color = c;
    }
    // Asked on each turn with an output, also of backends that had no frame due, so the list
    // follows a problem as it comes and goes.
    for (auto& s : o.backends)
      if (auto code = s.backend->problem()) problems.push_back(LightingProblem{s.source, std::string(*code)});
  }

  // The new state is built first and then replaces the old one as a whole, so the lock is held
  // only briefly and readers see no mixture. Without an output it is an empty state.
  void publish() {
    LightingState s;
    if (output) {
      s.active = std::string(kind_text(output->kind));
      if (output->kind == Game) s.app_id = output->app_id;
      s.theme = output->theme;
      if (output->last_output) s.color = hex(*output->last_output);
      for (const auto& slot : output->backends) s.sources.push_back(slot.source);
      s.problems = problems;
    }
    if (auto g = state->lock()) **g = std::move(s);
  }

  // Reached from a Shutdown message, from the end of `run` and from the destructor; the flag makes
  // a repeated call do nothing.
  void shut_down() {
    if (shut) return;
    shut = true;
    (void)capture.update(Vividness::Balanced, capture::Mode::Stop);
    (void)wallpaper.update(false);
    if (output) {
      shutdown_backends(std::move(output->backends));
      output.reset();
    }
    // Backends delivered but not yet taken in hold their devices as well, and no later turn will
    // pick them up.
    std::vector<BackendSlot> late;
    while (auto delivery = next_delivery())
      for (auto& slot : *delivery) late.push_back(std::move(slot));
    shutdown_backends(std::move(late));
  }
};

Manager::Manager(Environment env, std::shared_ptr<Guarded<LightingState>> state, runtime::Tasks& threads)
    : impl_(std::make_unique<Impl>(std::move(env), std::move(state), threads)) {
  auto& m = *impl_;
  // Must come before `read_settings`, which stores the registry when it is marked as changed:
  // loading replaces the devices and clears that mark.
  load_known_devices(*m.env.db);
  const Time now = m.env.now();
  m.read_settings(now);
  m.last_seen = now;
}

Manager::~Manager() { impl_->shut_down(); }

// How long `run` waits for a message before it makes a turn without one. Moving themes and fades
// need the frames of ANIMATED_WAIT.
std::chrono::milliseconds Manager::wait() const {
  const auto& o = impl_->output;
  if (o && (animates(o->theme) || o->fade)) return ANIMATED_WAIT;
  return IDLE_WAIT;
}

// Makes one pass with or without a message. False means that the manager is shut down, and further
// calls then do nothing.
bool Manager::turn(std::optional<LightingMsg> msg) {
  auto& m = *impl_;
  if (m.shut) return false;
  const Time now = m.env.now();
  if (msg) {
    auto& v = msg->value;
    if (auto* s = std::get_if<LightingMsg::Shutdown>(&v)) {
      // The reply follows only after the backends are shut down, so its receiver knows that the
      // lights have been let go.
      m.shut_down();
      (void)s->reply.send(std::monostate{});
      return false;
    }
    if (std::holds_alternative<LightingMsg::Reload>(v)) {
      m.read_settings(now);
      // The regular settings read below leaves the theme cache alone; only a Reload or a change of
      // game looks a theme up again.
      m.game = Impl::GameState::NotLoaded;
    } else if (auto* p = std::get_if<LightingMsg::Preview>(&v)) {
      m.preview = std::move(p->theme);
      m.preview_at = now;
    } else if (auto* c = std::get_if<LightingMsg::Calibrate>(&v)) {
      m.view = std::move(c->view);
      // Each new view restarts the time limit, and a message without a view ends the calibration.
      if (m.view) m.view_at = now;
    } else if (auto* sel = std::get_if<LightingMsg::Select>(&v)) {
      m.selection = sel->app_id;
    }
  }
  // Must come before `show`, so that kinds just delivered count as open and are not opened a
  // second time.
  m.take_delivered();
  if (now - m.settings_read >= SETTINGS_INTERVAL) m.read_settings(now);
  m.poll_game(now);
  if (m.preview && now - m.preview_at >= PREVIEW_TIME) m.preview.reset();
  if (m.view && now - m.view_at >= CALIBRATION_TIME) m.view.reset();

  // The active game: a running one wins over the big-screen selection.
  std::optional<std::uint32_t> active;
  if (m.settings.enabled) {
    if (m.running)
      active = m.running_id;
    else if (m.settings.trigger_big_screen)
      active = m.selection;
  }
  // Must come before `sync_all_theme` and `choose`, which both read the cached theme.
  if (active) m.load_game_theme(*active);
  const auto sync_all = m.sync_all_theme(active);
  auto showing = m.choose(active, sync_all);
  if (showing)
    m.show(std::move(*showing));
  else
    m.close_output();
  // Read again because `show` can block while it opens backends and takes the start of the effect
  // and the fade from a later reading. Measured against the old `now`, their elapsed times would
  // be negative.
  const Time later = m.env.now();
  m.reopen_check(later);
  m.apply(later);
  m.publish();
  return true;
}

void Manager::shut_down() { impl_->shut_down(); }

bool Manager::opener_running() const { return impl_->output && impl_->output->opener_running; }

// Moves a delivery to `held` without handling it, so that the next turn takes it in as usual. The
// channel is looked at once even with a timeout of 0.
bool Manager::wait_for_delivery(std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    if (!impl_->held.empty()) return true;
    if (auto d = impl_->opened_rx->try_recv()) {
      impl_->held.push_back(std::move(*d));
      return true;
    }
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
}

void run(Manager& manager, LightingChannel::Receiver& rx, std::stop_token stop) {
  while (!stop.stop_requested()) {
    auto [msg, why] = rx.recv_for(manager.wait());
    // A closed channel brings no more messages, so the loop ends and shuts down below. A mere
    // timeout goes on to a turn without a message.
    if (!msg && why == channel::RecvError::Closed) break;
    if (stop.stop_requested()) {
      manager.shut_down();
      // A Shutdown already taken off the channel still gets its answer, or its sender could wait
      // out its whole limit.
      if (msg)
        if (auto* s = std::get_if<LightingMsg::Shutdown>(&msg->value)) (void)s->reply.send(std::monostate{});
      return;
    }
    if (!manager.turn(std::move(msg))) return;
  }
  manager.shut_down();
}

// ---- the application's manager ----

struct Service::Core {
  runtime::Tasks threads;  // declared first: outlives the manager thread
  std::mutex m;
  std::condition_variable cv;
  // Set under `m` once the manager is destroyed. A thread cannot be joined with a time limit, so
  // `Service::stop` waits for this flag first.
  bool ended = false;
  std::jthread manager;
};

namespace {

// Owners of what did not end at exit: kept until the process ends.
void keep_until_exit(std::shared_ptr<void> owner) {
  // Allocated and never freed: destroying the owners at exit would join threads that did not end
  // and could hang the process.
  static auto* kept = new Guarded<std::vector<std::shared_ptr<void>>>();
  if (auto g = kept->lock()) (*g)->push_back(std::move(owner));
}

}  // namespace

Service::Service(Environment env, LightingChannel::Receiver rx, std::shared_ptr<Guarded<LightingState>> state)
    : core_(std::make_shared<Core>()) {
  Core* core = core_.get();
  // The thread gets a plain pointer because the core owns it: a shared one would keep the core
  // alive from within its own thread. The core outlasts the thread, since destroying it joins the
  // thread first.
  core->manager = std::jthread([core, env = std::move(env), rx = std::move(rx),
                                state = std::move(state)](std::stop_token stop) mutable {
    try {
      // Lives inside the try block, so it is destroyed, with its lights shut down, before `ended`
      // is set, also after an exception.
      Manager m(std::move(env), std::move(state), core->threads);
      run(m, rx, stop);
    } catch (...) {
      report(runtime::describe(std::current_exception()));
    }
    std::lock_guard l(core->m);
    core->ended = true;
    core->cv.notify_all();
  });
}

// Not stopped through the exit step: the manager thread's stop ends its
// loop (it shuts its lights down), then the threads it started are joined.
Service::~Service() = default;

// Asks by message first, then through the stop token, and waits for the manager thread and the
// threads it started. If some do not end in time, the core is kept until the process ends, because
// destroying it would block on them. Later calls find no core and return true.
bool Service::stop(LightingHandle& handle, std::chrono::milliseconds limit) {
  if (!core_) return true;
  // Fixed before the first wait, so that all waits share one limit: if it is 5 s and the reply
  // takes 3 s, 2 s are left for the rest.
  const auto deadline = Clock::now() + limit;
  auto [reply_tx, reply_rx] = channel::Oneshot<std::monostate>::make();
  send(handle, LightingMsg::Shutdown{std::move(reply_tx)});
  (void)reply_rx.recv_for(limit);
  core_->manager.request_stop();
  bool ended;
  {
    std::unique_lock l(core_->m);
    ended = core_->cv.wait_until(l, deadline, [&] { return core_->ended; });
  }
  if (ended) core_->manager.join();
  const bool threads_ended = core_->threads.stop_all_until(deadline);
  if (!ended || !threads_ended) {
    keep_until_exit(std::move(core_));
    return false;
  }
  core_.reset();
  return true;
}

// The functions keep references to `app` and its wallpaper, so `app` must outlive the manager and
// the palette tasks.
Environment environment(AppHandle& app, std::shared_ptr<db::Db> db, BackendFactory factory) {
  Environment env;
  env.db = std::move(db);
  env.factory = std::move(factory);
  env.running_game = [] { return steam_local::running_app_id(); };
  env.icue_running = [] { return icue::is_running(); };
  env.capture = &app.capture();
  env.wallpaper.find_file = [&desktop = app.wallpaper()] { return lighting::wallpaper::find_file(desktop); };
  env.wallpaper.colours = [](const std::filesystem::path& p) { return lighting::wallpaper::colours(p); };
  env.spawn_palette_task = [&app](std::uint32_t app_id, std::shared_ptr<PendingSet> pending) {
    runtime::global().spawn_blocking(
        [&app, app_id, pending = std::move(pending)] { palette_task(app, pending, app_id); });
  };
  return env;
}

void palette_task(const AppHandle& app, std::shared_ptr<PendingSet> pending, std::uint32_t app_id) {
  (void)palette::compute_and_store(app, app_id);
  // Must come before the Reload: `load_game_theme` could otherwise still find the game in the set,
  // go back to Pending and get no further Reload to end it.
  if (auto set = pending->lock()) (*set)->erase(app_id);
  send(app, LightingMsg::Reload{});
}

void start(AppHandle& app, std::shared_ptr<db::Db> db, BackendFactory factory) {
  auto [tx, rx] = LightingChannel::make();
  // The same state goes to the service, whose manager writes it, and to the handle.
  auto state = std::make_shared<Guarded<LightingState>>();
  app.manage(std::make_shared<Service>(environment(app, std::move(db), std::move(factory)), std::move(rx), state));
  app.manage(std::make_shared<LightingHandle>(state, std::move(tx)));
}

// Does nothing when the handle or the service is not there. The result can be dropped, because
// `Service::stop` itself keeps what did not end.
void stop(AppHandle& app) {
  auto handle = try_handle(app);
  auto service = app.try_state<Service>();
  if (handle && service) (void)service->stop(*handle);
}

}  // namespace qm::lighting::manager
