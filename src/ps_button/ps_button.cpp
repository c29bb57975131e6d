/*
 * Recognises short presses of one button in raw controller reports and answers them by notifying
 * the page and raising the main window. `watch` completes the environment, obtains the HID library
 * and repeats `cycle`, which refreshes the devices when due, lets `read_all` pass waiting reports
 * to `report`, and calls `tapped` at most once. The start of a press is kept per controller, while
 * the time of the last event is shared by all of them. The state has no lock, because a single
 * task runs the cycles.
 */
#include "ps_button/ps_button.hpp"

#include <utility>

#include "battlenet/battlenet.hpp"
#include "core/tasks.hpp"
#include "db/db.hpp"
#include "settings/settings.hpp"
#include "steam_local/steam_local.hpp"

namespace qm::ps_button {

using Steady = std::chrono::steady_clock;
using shell::MAIN_WINDOW;

std::optional<Family> family_of(std::uint16_t vendor_id, std::uint16_t product_id) {
  if (vendor_id != SONY_VENDOR_ID) return std::nullopt;
  for (const auto& m : CONTROLLERS)
    if (m.product_id == product_id) return m.family;
  return std::nullopt;
}

std::optional<std::size_t> ps_byte_index(Family family, bool bluetooth, std::uint8_t report_id) {
  if (family == Family::DualShock4) {
    if (report_id == 0x01) return 7;
    if (report_id == 0x11) return 9;
    return std::nullopt;
  }
  if (report_id == 0x01) return bluetooth ? 7 : 10;
  if (report_id == 0x31) return 11;
  return std::nullopt;
}

// Fills only the empty members of a copy, so a test can replace the clock alone and keep the rest.
Environment Environment::complete() const {
  Environment e = *this;
  if (!e.hid) e.hid = [] { return platform::hid::system(); };
  if (!e.now) e.now = [] { return Steady::now(); };
  if (!e.sleep) e.sleep = [](Steady::duration d, std::stop_token stop) { return runtime::sleep_for(d, stop); };
  if (!e.steam_game) e.steam_game = [] { return steam_local::running_app_id(); };
  if (!e.battlenet_game) e.battlenet_game = [] { return battlenet::running_game_uid(); };
  return e;
}

Watcher::Watcher(AppHandle& app, platform::hid::Library& hid, Environment env)
    : app_(app), hid_(hid), env_(std::move(env)), buffer_(REPORT_BUFFER_BYTES) {}

Watcher::~Watcher() = default;

bool Watcher::setting_on() const {
  auto db = app_.try_state<db::Db>();
  if (!db) return false;
  return settings::read_bool(*db, SETTING, false).value_or(false);
}

// Only adds controllers. One that has gone is removed by `read_all` when a read fails.
void Watcher::refresh() {
  auto devices = hid_.enumerate(SONY_VENDOR_ID, 0);
  if (!devices) return;  // go on with the controllers already open
  for (const auto& d : *devices) {
    const auto family = family_of(d.vendor_id, d.product_id);
    // A device lists one entry per top-level collection, all with one path.
    if (!family || controllers_.contains(d.path)) continue;
    auto device = hid_.open(d.path);
    if (!device) continue;  // tried again at the next refresh
    controllers_.emplace(d.path, Controller{std::move(*device), *family, d.bus == platform::hid::Bus::Bluetooth, {}});
  }
}

// `bytes` must not be empty, as the report id is read before any length check. A tap is decided on
// release: down at 0 ms and up at 150 ms is a tap, up at 400 ms is a hold. Reports with another id
// or too short to hold the button leave a press in progress untouched.
bool Watcher::report(Controller& c, std::span<const std::uint8_t> bytes) {
  const auto index = ps_byte_index(c.family, c.bluetooth, bytes[0]);
  if (!index || bytes.size() <= *index) return false;
  const bool down = (bytes[*index] & 0x01) != 0;
  const auto now = env_.now();
  if (down) {
    // Reports repeat while the button is held, so only the first one sets the start; otherwise
    // every hold would measure as a tap.
    if (!c.press_start) c.press_start = now;
    return false;
  }
  if (!c.press_start) return false;
  const auto start = *c.press_start;
  c.press_start.reset();
  // A clock reading earlier than the start counts as a tap.
  return now < start || now - start < TAP_LIMIT;
}

bool Watcher::read_all() {
  bool tap = false;
  for (auto it = controllers_.begin(); it != controllers_.end();) {
    bool unplugged = false;
    for (int i = 0; i < READS_PER_CYCLE; ++i) {
      // A read error drops the controller along with any unfinished press; a later refresh can
      // open it again. Zero bytes only means that no report is waiting.
      auto n = it->second.device->read_nonblocking(buffer_);
      if (!n) {
        unplugged = true;
        break;
      }
      if (*n == 0) break;
      if (report(it->second, std::span<const std::uint8_t>(buffer_.data(), *n))) tap = true;
    }
    it = unplugged ? controllers_.erase(it) : std::next(it);
  }
  return tap;
}

void Watcher::tapped(std::stop_token stop) {
  const auto now = env_.now();
  // After an event at 1000 ms, a tap at 1700 ms is dropped and one at 1800 ms passes. Dropped
  // taps, and those ignored during a game, do not restart the gap.
  if (last_event_ && now - *last_event_ < EVENT_GAP) return;
  if (env_.steam_game() || env_.battlenet_game()) return;
  last_event_ = now;

  auto& w = app_.windows();
  if (!w.window_exists(MAIN_WINDOW)) return;
  // Asked in this order, each only while the answer is still open; a failed
  // query counts as false.
  const bool in_front = w.is_visible(MAIN_WINDOW).value_or(false) && !w.is_minimized(MAIN_WINDOW).value_or(false) &&
                        w.is_focused(MAIN_WINDOW).value_or(false);
  app_.emit(EVENT, Json{{"was_in_front", in_front}});
  if (in_front) return;

  // A failing request is ignored and the next one still made.
  (void)w.set_fullscreen(MAIN_WINDOW, true);
  // A stop here leaves the window fullscreen but not raised. Below, always-on-top is set only
  // around the focus request, so the window does not stay pinned above others.
  if (!env_.sleep(FULLSCREEN_SETTLE, stop)) return;
  (void)w.show_window(MAIN_WINDOW);
  (void)w.unminimize_window(MAIN_WINDOW);
  (void)w.set_always_on_top(MAIN_WINDOW, true);
  (void)w.focus_window(MAIN_WINDOW);
  (void)w.set_always_on_top(MAIN_WINDOW, false);
}

Steady::duration Watcher::cycle(std::stop_token stop) {
  const auto now = env_.now();
  if (!last_check_ || now - *last_check_ >= SETTINGS_INTERVAL) {
    last_check_ = now;
    // Closing the controllers also forgets unfinished presses. The returned pause equals the check
    // interval, so the next cycle looks at the setting again.
    if (!setting_on()) {
      controllers_.clear();
      return SETTINGS_INTERVAL;
    }
    refresh();
  }
  if (read_all()) tapped(stop);
  return CYCLE_PAUSE;
}

void watch(AppHandle& app, std::stop_token stop, Environment env) {
  env = env.complete();
  auto hid = env.hid();
  if (!hid) return;  // no retry until the next start of the application
  // Declared after `hid` and therefore destroyed first, which closes the devices on every way out
  // of the loop.
  Watcher watcher(app, **hid, env);
  while (!stop.stop_requested()) {
    const auto pause = watcher.cycle(stop);
    if (!env.sleep(pause, stop)) break;
  }
}

// The task keeps its own environment but only a reference to the application, which must outlive
// it.
bool spawn_thread(AppHandle& app, Environment env) {
  return app.tasks().start(std::string(THREAD_NAME),
                           [&app, env = std::move(env)](std::stop_token stop) { watch(app, stop, env); });
}

}  // namespace qm::ps_button
