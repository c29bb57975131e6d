#pragma once
// The calls of the Razer Chroma SDK as the application uses them, and the
// notification handle it registers, declared here from what it relies on.
// Also included by the tests' stand-in SDK.
#include <cstdint>

namespace qm::lighting::chroma::sdk {

// The notification the SDK posts: message 0xA000 with the setting in the
// first parameter and its value (non-zero: on, granted) in the second.
inline constexpr std::uint32_t EVENT_MESSAGE = 0xA000;
inline constexpr std::uint64_t EVENT_CHROMA_APPS = 1;
inline constexpr std::uint64_t EVENT_ACCESS = 2;

inline constexpr std::uint32_t ALL_LEDS = 0xFFFF;

// The colour: 0x00BBGGRR.
using Color = std::uint32_t;

// The mouse effect's parameter: one LED (all of them) and its colour.
struct MouseStatic {
  std::uint32_t led;
  Color color;
};
static_assert(sizeof(MouseStatic) == 8);

extern "C" {
// The handle given to RegisterEventNotification: the SDK posts each
// notification with `post(context, message, first, second)`, from any thread.
using PostFn = void(void* context, std::uint32_t message, std::uint64_t first, std::int64_t second);
struct EventHandle {
  PostFn* post;
  void* context;
};

using InitFn = std::int32_t();
using UnInitFn = std::int32_t();
using RegisterEventNotificationFn = std::int32_t(const EventHandle* handle);
using UnregisterEventNotificationFn = std::int32_t();
// effect type, pointer to the parameter, effect id (null: none wanted)
using CreateEffectFn = std::int32_t(std::int32_t type, const void* param, void* effect_id);
}

}  // namespace qm::lighting::chroma::sdk
