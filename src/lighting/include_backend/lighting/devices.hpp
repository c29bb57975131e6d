#pragma once
// The process-wide lighting values that the manager shares with the device
// backends, each behind its own lock or atomic, created empty and alive
// for the whole process: the known Corsair devices, the Govee light
// selection, the motherboard's rest colour, what is known of the Corsair
// iCUE software and its session, the graphics cards' I2C lock and the state
// the Razer Chroma SDK last reported. A poisoned lock counts as not
// available: the reader skips the step that needed the value.
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/guarded.hpp"
#include "lighting/theme.hpp"

namespace qm::lighting {

// A Corsair lighting device that iCUE reported.
struct KnownDevice {
  std::string model;  // "LIGHTING NODE CORE", ...
  std::string serial;
  std::string id;  // iCUE's device id
  // The LED counts of the devices on each channel, in channel order (0 for
  // a count iCUE reports as zero or less).
  std::vector<std::uint32_t> fans;
  bool operator==(const KnownDevice&) const = default;
};

// The known-device registry: iCUE scans merge into it (and set `changed`),
// the Lighting Node Core backend reads it, and the manager's settings step
// stores it in the setting `lighting_known_devices` when `changed` is set.
struct KnownDevices {
  std::vector<KnownDevice> devices;
  bool changed = false;
};

using KnownDevicesGuard = Guarded<KnownDevices>::Guard;
std::expected<KnownDevicesGuard, PoisonedError> lock_known_devices();

// The stored form: a compact JSON array of {"model","serial","id","fans"}
// objects in that key order ("[]" when empty).
std::string write_known_devices(std::span<const KnownDevice> devices);
// The stored form read back: one JSON array whose objects all have the four
// keys (other keys ignored); none for anything else.
std::optional<std::vector<KnownDevice>> read_known_devices(std::string_view text);

// The Govee lights to drive: a list of device ids, or none for every light
// found on the LAN (the setting `lighting_govee_lights`).
using GoveeSelection = std::optional<std::vector<std::string>>;
std::expected<Guarded<GoveeSelection>::Guard, PoisonedError> lock_govee_selection();

// The colour the ASUS motherboard rests in (the setting
// `lighting_board_rest`; black when unset or invalid).
std::expected<Guarded<theme::Rgb>::Guard, PoisonedError> lock_board_rest();

namespace icue {

// Whether the last iCUE device scan saw a motherboard or graphics card
// (then the ASUS backends leave those to iCUE).
extern std::atomic<bool> controls_board;

// True when a process named "iCUE.exe" (ASCII case ignored) runs: the
// `comm` of each process in the process table (platform::proc's root).
// A table that cannot be listed counts as running; an empty one as not.
bool is_running();

// The number of references taken on the iCUE SDK session (its users:
// discovery and the backends). The connect wait holds this lock, so a
// second user waits for the first and then finds the session open.
std::expected<Guarded<std::uint32_t>::Guard, PoisonedError> lock_session();

// The state number iCUE last reported for the session (6 connected; 4 ends
// a connection attempt as a failure), written by the SDK's callback; 0
// before any report.
inline constexpr std::int32_t SESSION_CONNECTED = 6;
inline constexpr std::int32_t SESSION_FAILED = 4;
extern std::atomic<std::int32_t> session_state;

}  // namespace icue

namespace aura {

// Held around every I2C transaction with a graphics card, by every thread
// that talks to one.
std::expected<Guarded<std::monostate>::Guard, PoisonedError> i2c_lock();

}  // namespace aura

namespace chroma {

// What the Chroma SDK last said of "Chroma Apps" (apps_state) and of this
// application's access (access_state), one byte each.
inline constexpr std::uint8_t STATE_UNKNOWN = 0;
inline constexpr std::uint8_t STATE_ON = 1;   // on, or granted
inline constexpr std::uint8_t STATE_OFF = 2;  // off, or revoked
extern std::atomic<std::uint8_t> apps_state;
extern std::atomic<std::uint8_t> access_state;

}  // namespace chroma
}  // namespace qm::lighting
