#pragma once
// The Corsair Lighting Node Core driven directly over HID, while iCUE does
// not run: take control, a colour per LED each frame, the commit repeated as
// a keep-alive, control given back at shutdown. The fan layout comes from
// what iCUE reported earlier (the known-device registry).
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "core/guarded.hpp"
#include "lighting/backend.hpp"
#include "platform/hid.hpp"

namespace qm::lighting::lnc {

inline constexpr std::uint16_t VENDOR_ID = 0x1B1C;
inline constexpr std::uint16_t PRODUCT_ID = 0x0C1A;
inline constexpr std::uint16_t USAGE_PAGE = 0xFFC0;

// Every command is one 65-byte output report: report id 0, the command, zeros.
inline constexpr std::size_t REPORT_SIZE = 65;
inline constexpr std::size_t REPLY_SIZE = 17;
inline constexpr std::array<std::uint8_t, 3> TAKE_CONTROL{0x38, 0x00, 0x02};
inline constexpr std::array<std::uint8_t, 3> GIVE_BACK{0x38, 0x00, 0x01};
inline constexpr std::array<std::uint8_t, 2> COMMIT{0x33, 0xFF};
inline constexpr std::uint8_t DIRECT_COLOURS = 0x32;
inline constexpr std::size_t CHUNK_LEDS = 50;
// The LEDs of a device without a known fan layout.
inline constexpr std::size_t DEFAULT_LEDS = 200;
// A chunk's start is one byte: LEDs from 300 on would wrap onto the first ones.
inline constexpr std::size_t MAX_LEDS = 300;

struct Timing {
  std::chrono::milliseconds reply_timeout{15};  // the wait for each command's reply
  std::chrono::milliseconds keep_alive{3000};   // the commit's period between frames
};

// The controller, opened, and its HID serial number (empty when it reports none).
struct OpenedDevice {
  std::unique_ptr<platform::hid::Device> device;
  std::string serial;
};

// The first HID device with the controller's vendor, product and usage page,
// opened; none when the listing fails, there is none, or it does not open.
std::optional<OpenedDevice> open_hid(platform::hid::Library& hid);

// The controller's device id and the LED counts of its fans: the one
// registry entry whose model contains "LIGHTING NODE CORE" (upper-cased),
// or among several the first whose serial is `serial` (ASCII case ignored;
// none for an empty serial); else "lnc:" + serial and no fans.
struct Layout {
  std::string id;
  std::vector<std::uint32_t> fans;
};
Layout fans_from_registry(std::string_view serial);

// Writes one command report and reads its reply (up to 17 bytes, waiting at
// most `reply_timeout`, content not examined). True when the write
// succeeded and the read did not fail (no reply in time counts as success).
bool command(platform::hid::Device& device, std::span<const std::uint8_t> bytes,
             std::chrono::milliseconds reply_timeout = Timing{}.reply_timeout);

// The backend of the source icue while iCUE does not run.
class LncBackend final : public LightingBackend {
 public:
  // Takes the opened device, on which take control has succeeded.
  LncBackend(Layout layout, std::unique_ptr<platform::hid::Device> device, Timing timing);
  // Starts the keep-alive thread; false when it cannot be started.
  bool start_keep_alive();
  // The colours of all LEDs (at most 300) in chunks of 50, component by
  // component, then the commit; the whole frame under the device lock, so no
  // keep-alive falls between its reports. Failed writes are ignored.
  void apply(const LightingFrame& frame) override;
  // Stops the keep-alive thread, gives control back and closes the device.
  void shutdown() && override;
  // True while iCUE runs: the controller is then iCUE's.
  bool needs_reopen() override;

  const std::string& id() const { return layout_.id; }
  const std::vector<std::uint32_t>& fans() const { return layout_.fans; }

 private:
  void keep_alive(std::stop_token stop);

  Layout layout_;
  Timing timing_;
  std::vector<std::uint32_t> fan_numbers_;
  std::vector<Rgb> colours_;
  // The device, shared by apply, the keep-alive thread and shutdown.
  Guarded<std::unique_ptr<platform::hid::Device>> device_;
  std::mutex wake_mutex_;
  std::condition_variable_any wake_;
  std::jthread keep_alive_;  // last: joined before what it uses goes
};

// The factory's Lighting Node Core step: the controller, its layout, take
// control (which must succeed), then the backend with its keep-alive
// thread. None when any of that fails (the device is given back when it
// was taken, and closed).
std::unique_ptr<LightingBackend> open_backend(platform::hid::Library& hid, const Timing& timing = {});

}  // namespace qm::lighting::lnc
