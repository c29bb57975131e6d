#pragma once
// Corsair devices through the iCUE SDK: the library, loaded once per
// process from a full path; one SDK session shared by every user (the
// backend and discovery) through a reference count; the device scan, which
// records the devices in the known-device registry; and the backend of the
// source icue, which sets every LED of every device to its fan's colour.
//
// Everything the SDK hands back is bounded here: device and LED-position
// counts are clamped to the room given (64 devices, 512 positions), channel
// counts and channel item counts to fixed bounds, texts are read within
// their 128-byte fields, null pointers are skipped, and every device id
// passed back to the SDK is NUL-terminated by us.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lighting/backend.hpp"
#include "lighting/devices.hpp"
#include "lighting/icue_sdk.hpp"
#include "lighting/vendor.hpp"

namespace qm::lighting::icue {

// The failure codes of `acquire` (shown by discovery).
inline constexpr std::string_view SDK_MISSING = "icue_sdk_missing";
inline constexpr std::string_view NOT_RUNNING = "icue_not_running";

// Bounds of what a device's channels may report.
inline constexpr std::int32_t MAX_CHANNELS = 32;
inline constexpr std::uint32_t MAX_CHANNEL_DEVICES = 32;

// Where the SDK library is looked for: the value of ICUE_SDK_DLL when it is
// set (it must be an absolute path), else "iCUESDK.x64_2019…" in the folder
// of the running executable. None when that cannot be told.
std::optional<std::filesystem::path> sdk_path();

// The SDK library, loaded on the first call (only a regular file at
// `sdk_path`); every later call, from any thread, has the same outcome.
// The library stays loaded until the process ends.
std::optional<LibraryHandle> load_sdk();

// How long `acquire` waits for iCUE to grant the session.
struct ConnectTiming {
  std::chrono::milliseconds poll{50};
  std::chrono::milliseconds deadline{5000};
};

// One reference on the SDK session, released exactly once: by `release`,
// or by the destructor.
class Session {
 public:
  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  LibraryHandle library() const { return library_; }
  // Drops the reference (the last one disconnects); later calls do nothing.
  void release();

 private:
  friend std::expected<Session, std::string_view> acquire(const ConnectTiming&);
  explicit Session(LibraryHandle library) : library_(library), held_(true) {}
  LibraryHandle library_;
  bool held_ = false;
};

// Takes a reference on the session. An open session only counts one more;
// otherwise iCUE must run, is asked to connect and is waited for (the
// session lock is held meanwhile, so a second caller waits for the first).
// Fails with SDK_MISSING (no library, no CorsairConnect, a poisoned lock)
// or NOT_RUNNING (iCUE does not run, refuses, or does not connect in time).
std::expected<Session, std::string_view> acquire(const ConnectTiming& timing = {});

// The session's current reference count (0 when its lock is poisoned).
std::uint32_t session_references();

// The devices iCUE shares, at most 64; also sets `controls_board` (left
// as it was when the SDK has no CorsairGetDevices).
std::vector<sdk::DeviceInfo> get_devices(LibraryHandle library);

// A device id field as the NUL-terminated text passed back to the SDK (all
// 128 bytes when the SDK left no NUL in them).
using DeviceId = std::array<char, sdk::TEXT_SIZE + 1>;
DeviceId terminated_id(const sdk::DeviceInfo& device);

// The LED counts of the fans and strips on the device's channels, in channel
// order (counts of 0 or less as 0); a channel that cannot be read gives none.
std::vector<std::uint32_t> channel_fan_leds(LibraryHandle library, const sdk::DeviceInfo& device);

// The device as the registry remembers it.
KnownDevice device_record(LibraryHandle library, const sdk::DeviceInfo& device);

// Merges devices into the known-device registry by id: a new id is added, a
// changed entry replaced in place (both mark the registry changed); nothing
// is ever removed. Nothing happens when the registry's lock is poisoned.
void merge_known_devices(std::span<const KnownDevice> devices);

// One device of the backend.
struct IcueDevice {
  std::string id;                       // the device id as text: the target of frames
  std::vector<std::uint32_t> led_ids;   // in the SDK's order
  std::vector<std::uint32_t> fan_numbers;  // one per LED, 0 outside any fan
  DeviceId raw_id{};                    // passed back to the SDK
};

// The backend of the source icue: one reference on the session and the
// devices taken at open.
class IcueBackend final : public LightingBackend {
 public:
  IcueBackend(Session session, std::vector<IcueDevice> devices);
  // Every LED gets the colour of its device and fan, one CorsairSetLedColors
  // call per device.
  void apply(const LightingFrame& frame) override;
  // Control goes back to iCUE for every device, then the reference is
  // released. A backend dropped without shutdown releases the reference.
  void shutdown() && override;
  // True when the session is no longer connected, iCUE no longer runs, or
  // the devices iCUE shares are no longer the backend's.
  bool needs_reopen() override;

  const std::vector<IcueDevice>& devices() const { return devices_; }

 private:
  Session session_;
  std::vector<IcueDevice> devices_;
  std::vector<sdk::LedColor> colors_;  // reused by every apply
};

// The factory's first icue step: the session, the devices (recorded in the
// registry) taken under control with their LEDs. None, with no session
// reference left behind, when the session cannot be had or the SDK lacks
// CorsairRequestControl or CorsairGetLedPositions. A backend without devices
// is delivered too.
std::unique_ptr<LightingBackend> open_backend(const ConnectTiming& timing = {});

}  // namespace qm::lighting::icue
