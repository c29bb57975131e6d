#pragma once
// The PS-button watcher. While the setting `ps_button_big_screen` is on, a
// tap on the PS button of a Sony controller connected to the computer
// (DualSense or DualShock 4, over USB or Bluetooth) tells the page
// ("ps-button-pressed" {"was_in_front": bool}) and, unless the main window
// was already in front, brings it forward in fullscreen; the page then
// switches the Lounge on, or off when the window was in front showing it.
//
// The watcher reads the controllers' input reports itself (HID, without
// writing anything to them), so it works while the window is hidden in the
// tray or another program has the focus. Taps are ignored while a Steam or
// Battle.net game runs, and within 800 ms of the last event.
//
// It runs as the application task "ps-button": one cycle every 16 ms (plus
// the reads) while the setting is on, a look at the setting every 2 s while
// it is off. Every sleep ends early when the task is asked to stop, and the
// controllers are closed when it returns. Window queries and requests wait
// for the shell's main loop; at exit they fail at once (see shell/windows.hpp).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/handle.hpp"
#include "platform/hid.hpp"

namespace qm::ps_button {

using namespace std::chrono_literals;

inline constexpr std::string_view THREAD_NAME = "ps-button";
inline constexpr std::string_view EVENT = "ps-button-pressed";
inline constexpr std::string_view SETTING = "ps_button_big_screen";

inline constexpr std::uint16_t SONY_VENDOR_ID = 0x054C;

enum class Family : std::uint8_t { DualSense, DualShock4 };

struct ControllerModel {
  std::uint16_t product_id;
  Family family;
};

// The controllers watched (all of vendor 0x054C).
inline constexpr ControllerModel CONTROLLERS[] = {
    {0x0CE6, Family::DualSense},  {0x0DF2, Family::DualSense},  {0x0E5F, Family::DualSense},
    {0x05C4, Family::DualShock4}, {0x09CC, Family::DualShock4}, {0x0BA0, Family::DualShock4},
};

inline constexpr auto SETTINGS_INTERVAL = 2s;   // the setting and the device list
inline constexpr auto CYCLE_PAUSE = 16ms;       // between cycles while on
inline constexpr auto TAP_LIMIT = 400ms;        // a press this long or longer is a hold
inline constexpr auto EVENT_GAP = 800ms;        // taps this soon after an event are dropped
inline constexpr auto FULLSCREEN_SETTLE = 150ms;
inline constexpr int READS_PER_CYCLE = 64;      // per controller, so a busy one cannot starve the others
inline constexpr std::size_t REPORT_BUFFER_BYTES = 128;

// The family of a watched controller; none for any other device.
std::optional<Family> family_of(std::uint16_t vendor_id, std::uint16_t product_id);

// The index of the byte whose bit 0 is the PS button in an input report
// (index 0 is the report id): DualShock 4 0x01 at 7 and 0x11 at 9; DualSense
// 0x01 at 10 over USB and 7 over Bluetooth (its short report), 0x31 at 11.
// None for every other report id.
std::optional<std::size_t> ps_byte_index(Family family, bool bluetooth, std::uint8_t report_id);

// What the watcher takes from outside; each member left empty is the
// system's (see `complete`).
struct Environment {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Sleeps for the duration unless the stop comes first; true when the whole time passed.
  using Sleep = std::function<bool(std::chrono::steady_clock::duration, std::stop_token)>;
  using Hid = std::function<std::expected<platform::hid::Library*, platform::hid::Error>()>;

  Hid hid;                                                    // platform::hid::system
  Clock now;                                                  // steady_clock::now
  Sleep sleep;                                                // runtime::sleep_for
  std::function<std::optional<std::uint32_t>()> steam_game;   // steam_local::running_app_id
  std::function<std::optional<std::string>()> battlenet_game; // battlenet::running_game_uid

  Environment complete() const;
};

// The watcher's state and one cycle of its loop, for the thread body and for
// tests that drive it cycle by cycle.
class Watcher {
 public:
  // `env` must be complete; `hid` outlives the watcher.
  Watcher(AppHandle& app, platform::hid::Library& hid, Environment env);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // One cycle: the settings check when it is due (at the first cycle, then
  // every 2 s), up to 64 reads of each open controller, and the event of a
  // tap seen in this cycle. Returns the pause before the next cycle: 2 s
  // after finding the setting off (every controller is closed then), 16 ms
  // otherwise. A stop requested during the window's pause ends the bringing
  // forward there.
  std::chrono::steady_clock::duration cycle(std::stop_token stop);

  // Controllers open now.
  std::size_t open_controllers() const { return controllers_.size(); }

 private:
  struct Controller {
    std::unique_ptr<platform::hid::Device> device;
    Family family;
    bool bluetooth;
    std::optional<std::chrono::steady_clock::time_point> press_start;
  };

  bool setting_on() const;
  void refresh();
  bool read_all();
  bool report(Controller& c, std::span<const std::uint8_t> bytes);
  void tapped(std::stop_token stop);

  AppHandle& app_;
  platform::hid::Library& hid_;
  const Environment env_;
  std::map<std::string, Controller> controllers_;  // by device path bytes
  std::optional<std::chrono::steady_clock::time_point> last_check_;
  std::optional<std::chrono::steady_clock::time_point> last_event_;
  std::vector<std::uint8_t> buffer_;
};

// The thread body: initialises the HID layer (returning at once when it
// cannot), then runs cycles until `stop`; every controller is closed when it
// returns.
void watch(AppHandle& app, std::stop_token stop, Environment env = {});

// Starts `watch` as the application task "ps-button"; false when the
// application's tasks are stopping and nothing was started.
bool spawn_thread(AppHandle& app, Environment env = {});

}  // namespace qm::ps_button
