#pragma once
// Lighting devices among the HID devices the system lists.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/hid.hpp"

namespace qm::lighting {

inline constexpr std::uint16_t DUALSENSE_VENDOR_ID = 0x054C;
inline constexpr std::uint16_t DUALSENSE_PRODUCT_IDS[] = {0x0CE6, 0x0DF2, 0x0E5F};
// The gamepad collection (Generic Desktop / Game Pad) that carries the light bar.
inline constexpr std::uint16_t DUALSENSE_USAGE_PAGE = 1;
inline constexpr std::uint16_t DUALSENSE_USAGE = 5;

struct FoundDualSense {
  platform::hid::DeviceInfo device;
  bool wired = false;  // the device has a USB interface number (0 or more); false over Bluetooth
};

// The DualSense controllers among `devices`, in list order.
std::vector<FoundDualSense> find_dualsense(std::span<const platform::hid::DeviceInfo> devices);

}  // namespace qm::lighting
