#pragma once
// Which lighting sources this machine has, whether each is ready, and the
// devices each offers: the five probes (icue, aura, chroma, govee,
// dualsense), run at once on threads of their own, for `lighting_discover`.
//
// The probes drive no light and talk to no manager; they reach the devices
// through the backends' own functions and take the backends' own locks
// (the Govee exchange lock from opening the LAN socket to closing it, the
// iCUE session's reference count, the graphics cards' I2C lock), so a
// discovery while the manager has outputs open steals no reply and closes
// no session it holds. Every library, session, device and socket a probe
// opens is released before it answers.
//
// Besides its answer the probe set leaves three things behind: the Govee
// groups and LAN lights of the last Govee probe (below), the Corsair devices
// iCUE listed merged into the known-device registry, and the flag that says
// whether iCUE controls a motherboard or graphics card, refreshed by that
// listing.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.hpp"
#include "core/json.hpp"
#include "lighting/govee_cloud.hpp"
#include "lighting/source_name.hpp"
#include "platform/hid.hpp"

namespace qm::lighting::discovery {

// The reasons of a source that needs the user's action (besides the
// failure codes of the iCUE session, icue::SDK_MISSING and NOT_RUNNING).
inline constexpr std::string_view ICUE_NO_DEVICES = "icue_no_devices";
inline constexpr std::string_view CHROMA_APPS_OFF = "chroma_apps_off";
inline constexpr std::string_view GOVEE_KEY_INVALID = "govee_key_invalid";
inline constexpr std::string_view GOVEE_CLOUD_UNREACHABLE = "govee_cloud_unreachable";
inline constexpr std::string_view GOVEE_PORT_BUSY = "govee_port_busy";
inline constexpr std::string_view GOVEE_NO_LAN_DEVICES = "govee_no_lan_devices";
inline constexpr std::string_view DUALSENSE_BLUETOOTH = "dualsense_bluetooth";
inline constexpr std::string_view PROBE_FAILED = "probe_failed";

// The names the probes give devices.
inline constexpr std::string_view NODE_CORE_NAME = "LIGHTING NODE CORE (USB)";
inline constexpr std::string_view BOARD_ID = "board";
inline constexpr std::string_view BOARD_NAME = "ASUS motherboard";
inline constexpr std::string_view SYNAPSE_ID = "synapse";
inline constexpr std::string_view SYNAPSE_NAME = "Razer (Synapse)";
inline constexpr std::string_view DUALSENSE_NAME = "DualSense";

struct SourceStatus {
  enum class State : std::uint8_t { Connected, NeedsAction, NotInstalled };
  State state = State::NotInstalled;
  std::string reason;  // needs action only

  static SourceStatus connected() { return {State::Connected, {}}; }
  static SourceStatus needs_action(std::string_view reason) { return {State::NeedsAction, std::string(reason)}; }
  static SourceStatus not_installed() { return {State::NotInstalled, {}}; }
  bool operator==(const SourceStatus&) const = default;
};

// "connected", "needs_action", "not_installed".
std::string_view state_word(SourceStatus::State state);

struct DiscoveredDevice {
  std::string id;    // the device's id within its source: the target of frames and calibration
  std::string name;  // shown to the user
  std::uint32_t led_count = 0;      // 0 where the source does not tell
  std::vector<std::uint32_t> fans;  // each fan's LED count, in channel order
  bool operator==(const DiscoveredDevice&) const = default;
};

struct SourceReport {
  LightingSource source = LightingSource::Icue;
  SourceStatus status;
  std::vector<DiscoveredDevice> devices;
  bool operator==(const SourceReport&) const = default;
};

using govee_cloud::GoveeGroup;

struct LightingDiscovery {
  bool supported = true;
  std::vector<SourceReport> sources;  // one per source, in source order
  std::vector<GoveeGroup> govee_groups;
  std::vector<std::string> govee_lan;  // ids of the Govee lights that answered on the LAN
  bool govee_key = false;              // a non-empty Govee API key is stored
};

// The reply of `lighting_discover`: members in their declared order, the
// source words of `source_name`, "reason" only for needs action.
Json to_json(const LightingDiscovery& discovery);

// What the probes reach the devices through: the HID layer (null when it
// could not start: no HID device is found) and the backends' own waits.
struct Reach {
  platform::hid::Library* hid = nullptr;
  std::chrono::milliseconds icue_poll{50};        // the session state's poll
  std::chrono::milliseconds icue_deadline{5000};  // iCUE's time to grant the session
  std::chrono::milliseconds aura_usb_read{500};   // each configuration read of the board
};
// The system's HID layer and the backends' waits.
Reach system_reach();

// The five probes, each for its own source.
SourceReport probe_icue(const Reach& reach);
SourceReport probe_aura(const Reach& reach);
SourceReport probe_chroma();
SourceReport probe_govee();
SourceReport probe_dualsense(const Reach& reach);

// One probe per source, in source order; a probe may throw (its source
// then reports needs action "probe_failed").
using Probe = std::function<SourceReport()>;
using ProbeSet = std::array<Probe, 5>;
// The five probes on `reach`.
ProbeSet probes(const Reach& reach);

// Runs the five probes at once, one thread each (all started before any is
// waited for), and answers their reports in source order with the Govee
// lists and whether a Govee key is stored. Blocks as long as the slowest
// probe; adds no time limit of its own. A probe that throws, or whose
// thread cannot start, gives needs action "probe_failed" for its source.
LightingDiscovery probe_all(const ProbeSet& probes);
// The same with the system's probes.
LightingDiscovery probe_all();

// The Govee groups and LAN light ids the last Govee probe found, each
// behind its own lock, empty at start. Only the Govee probe writes them
// (a poisoned one is left as it is), only `probe_all` reads them (a
// poisoned one reads as empty).
std::expected<Guarded<std::vector<GoveeGroup>>::Guard, PoisonedError> lock_govee_groups();
std::expected<Guarded<std::vector<std::string>>::Guard, PoisonedError> lock_govee_lan();

}  // namespace qm::lighting::discovery
