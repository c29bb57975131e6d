#pragma once
// The process-wide lighting values that the manager shares with the device
// backends, each behind its own lock or atomic, created empty and alive
// for the whole process: the known Corsair devices, the Govee light
// selection, the motherboard's rest colour, and what is known of the
// Corsair iCUE software. A poisoned lock counts as not available: the
// reader skips the step that needed the value.
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

}  // namespace icue
}  // namespace qm::lighting
