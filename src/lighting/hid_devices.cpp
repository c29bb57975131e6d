/*
 * Picks the DualSense entries out of a list of HID devices by vendor, product, usage page and
 * usage.
 */
#include "lighting/hid_devices.hpp"

#include <algorithm>

namespace qm::lighting {

std::vector<FoundDualSense> find_dualsense(std::span<const platform::hid::DeviceInfo> devices) {
  std::vector<FoundDualSense> out;
  for (const auto& d : devices) {
    if (d.vendor_id != DUALSENSE_VENDOR_ID || std::ranges::find(DUALSENSE_PRODUCT_IDS, d.product_id) ==
                                                  std::end(DUALSENSE_PRODUCT_IDS))
      continue;
    if (d.usage_page != DUALSENSE_USAGE_PAGE || d.usage != DUALSENSE_USAGE) continue;
    // The flag is true from interface number 0 upwards and false for a negative one.
    out.push_back({d, d.interface_number >= 0});
  }
  return out;
}

}  // namespace qm::lighting
