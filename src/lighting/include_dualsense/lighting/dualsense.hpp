#pragma once
// The light bar of DualSense controllers connected by USB: one output
// report per controller and frame, the light bar left blue at shutdown.
// Controllers connected over Bluetooth are not driven (discovery says so).
// The PS-button watcher reads the same controllers through handles of its
// own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lighting/backend.hpp"
#include "lighting/hid_devices.hpp"
#include "platform/hid.hpp"

namespace qm::lighting::dualsense {

// The light bar output report: report id 0x02, 0x00, 0x04 (the light bar's
// valid flag), zeros, the colour at offsets 45 to 47, zeros; 63 bytes.
inline constexpr std::size_t LIGHT_BAR_REPORT_SIZE = 63;
inline constexpr std::size_t LIGHT_BAR_COLOUR_OFFSET = 45;
using LightBarReport = std::array<std::uint8_t, LIGHT_BAR_REPORT_SIZE>;
LightBarReport light_bar_report(Rgb colour);

// What the light bar shows once the backend is shut down.
inline constexpr Rgb SHUTDOWN_COLOUR{0, 0, 255};

// One opened controller: its HID path as text (the device id of its
// targets, and the id discovery shows) and its own handle.
struct Controller {
  std::string id;
  std::unique_ptr<platform::hid::Device> device;
};

// The next wired controller of `found` that opens, taken off its front
// (wireless ones and those that fail to open are passed over); none once
// the list is exhausted.
std::optional<Controller> open_wired(platform::hid::Library& hid, std::span<const FoundDualSense>& found);

// The backend of the source "dualsense": the controllers found and opened
// once, at open, in the order of the HID list. A controller plugged in later
// waits for the next open; one unplugged stays, its writes failing unseen.
class DualSenseBackend final : public LightingBackend {
 public:
  explicit DualSenseBackend(std::vector<Controller> controllers);
  // Every controller gets the frame's colour for its own id (fan 0), so each
  // is calibrated on its own. Write errors are ignored.
  void apply(const LightingFrame& frame) override;
  // The light bars turn blue (errors ignored); then every handle closes.
  void shutdown() && override;

  const std::vector<Controller>& controllers() const { return controllers_; }

 private:
  std::vector<Controller> controllers_;
};

// The family's open: the DualSense controllers of the HID list, every wired
// one that opens; none when the listing fails or no controller opens.
std::unique_ptr<LightingBackend> open_backend(platform::hid::Library& hid);

}  // namespace qm::lighting::dualsense
