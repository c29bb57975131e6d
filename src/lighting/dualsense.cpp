/*
 * Drives the light bars of wired DualSense controllers over HID. open_backend lists the
 * controllers and has open_wired open them one at a time; the backend then owns the open devices,
 * writes one report to each per frame, and closes them in shutdown.
 */
#include "lighting/dualsense.hpp"

#include <utility>

namespace qm::lighting::dualsense {

// The report starts zeroed, so bytes not set here go out as 0.
LightBarReport light_bar_report(Rgb colour) {
  LightBarReport report{};
  report[0] = 0x02;
  report[2] = 0x04;
  report[LIGHT_BAR_COLOUR_OFFSET] = colour.r;
  report[LIGHT_BAR_COLOUR_OFFSET + 1] = colour.g;
  report[LIGHT_BAR_COLOUR_OFFSET + 2] = colour.b;
  return report;
}

// Shortens `found` past each entry it tries, so the next call resumes behind the last one. A
// controller that will not open is skipped.
std::optional<Controller> open_wired(platform::hid::Library& hid, std::span<const FoundDualSense>& found) {
  while (!found.empty()) {
    const FoundDualSense& next = found.front();
    found = found.subspan(1);
    if (!next.wired) continue;
    auto device = hid.open(next.device.path);
    if (!device) continue;
    return Controller{next.device.path, std::move(*device)};
  }
  return std::nullopt;
}

DualSenseBackend::DualSenseBackend(std::vector<Controller> controllers) : controllers_(std::move(controllers)) {}

// Write results are dropped, so one unplugged controller does not hold up the rest.
void DualSenseBackend::apply(const LightingFrame& frame) {
  for (auto& c : controllers_) {
    const auto report = light_bar_report(color_for_target(frame, c.id, 0));
    (void)c.device->write(report);
  }
}

void DualSenseBackend::shutdown() && {
  const auto report = light_bar_report(SHUTDOWN_COLOUR);
  for (auto& c : controllers_) (void)c.device->write(report);
  controllers_.clear();
}

std::unique_ptr<LightingBackend> open_backend(platform::hid::Library& hid) {
  auto devices = hid.enumerate(DUALSENSE_VENDOR_ID);
  if (!devices) return nullptr;
  const auto found = find_dualsense(*devices);
  std::span<const FoundDualSense> rest(found);
  std::vector<Controller> controllers;
  while (auto c = open_wired(hid, rest)) controllers.push_back(std::move(*c));
  if (controllers.empty()) return nullptr;
  return std::make_unique<DualSenseBackend>(std::move(controllers));
}

}  // namespace qm::lighting::dualsense
