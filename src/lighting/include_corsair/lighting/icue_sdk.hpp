#pragma once
// The calls and records of the Corsair iCUE SDK as this application uses
// them, declared here from what it relies on (little-endian, natural
// alignment). Also included by the tests' stand-in SDK, so it holds nothing
// but the declarations.
#include <cstddef>
#include <cstdint>

namespace qm::lighting::icue::sdk {

inline constexpr std::size_t TEXT_SIZE = 128;  // device id, serial, model: NUL-terminated within 128 bytes
inline constexpr int MAX_DEVICES = 64;
inline constexpr int MAX_LED_POSITIONS = 512;

inline constexpr std::uint32_t TYPE_MOTHERBOARD = 0x200;
inline constexpr std::uint32_t TYPE_GRAPHICS_CARD = 0x400;
inline constexpr std::int32_t ALL_DEVICE_TYPES = -1;
inline constexpr std::int32_t PROPERTY_CHANNEL_LED_COUNTS = 12;  // LED counts of the devices on a channel
inline constexpr std::int32_t ACCESS_EXCLUSIVE = 1;

struct DeviceFilter {
  std::int32_t device_type_mask;
};

struct DeviceInfo {
  std::uint32_t type;  // bit set
  char id[TEXT_SIZE];
  char serial[TEXT_SIZE];
  char model[TEXT_SIZE];
  std::int32_t led_count;
  std::int32_t channel_count;
};

struct LedPosition {
  std::uint32_t id;
  double x;  // not used
  double y;
};

struct LedColor {
  std::uint32_t id;
  std::uint8_t r, g, b, a;
};

// A property value as the SDK fills it. Only the array form is read here:
// its items (32-bit signed counts for the channel property) and their count.
// The value is a union whose largest member is such an array.
struct Property {
  std::int32_t type;
  union Value {
    struct Array {
      const void* items;
      std::uint32_t count;
    } array;
    std::int32_t int32;
    double float64;
  } value;
};

// The argument of the session-state callback: its first field is the state.
struct SessionStateChanged {
  std::int32_t state;
};

static_assert(sizeof(DeviceFilter) == 4);
static_assert(sizeof(DeviceInfo) == 396 && offsetof(DeviceInfo, led_count) == 388);
static_assert(sizeof(LedPosition) == 24 && offsetof(LedPosition, x) == 8);
static_assert(sizeof(LedColor) == 8);
static_assert(offsetof(Property, value) == 8 && sizeof(Property::Value) == 16 && sizeof(Property) == 24);

extern "C" {
using SessionStateCallback = void(void* context, const SessionStateChanged* event);
using ConnectFn = std::int32_t(SessionStateCallback* callback, void* context);
using DisconnectFn = std::int32_t();
using GetDevicesFn = std::int32_t(const DeviceFilter* filter, std::int32_t size_max, DeviceInfo* devices,
                                  std::int32_t* size);
using ReadDevicePropertyFn = std::int32_t(const char* device_id, std::int32_t property, std::uint32_t index,
                                          Property* property_out);
using FreePropertyFn = std::int32_t(Property* property);
using RequestControlFn = std::int32_t(const char* device_id, std::int32_t access_level);
using GetLedPositionsFn = std::int32_t(const char* device_id, std::int32_t size_max, LedPosition* positions,
                                       std::int32_t* size);
using SetLedColorsFn = std::int32_t(const char* device_id, std::int32_t size, const LedColor* colors);
using ReleaseControlFn = std::int32_t(const char* device_id);
}

}  // namespace qm::lighting::icue::sdk
