/*
 * Gives each lighting target the colour it should show and controls how a backend ends. A frame's
 * colour passes first through the optional list of lit targets and then through the best matching
 * correction, so uncorrected targets get it unchanged. A backend held in a slot is shut down
 * before it is destroyed, both when the slot is overwritten and when it dies.
 */
#include "lighting/backend.hpp"

#include <algorithm>
#include <cmath>

namespace qm::lighting {

// Takes ownership, so the caller's pointer is empty afterwards. A null pointer is accepted, which
// lets empty and moved-from slots pass through here.
void shut_down(std::unique_ptr<LightingBackend> backend) {
  if (!backend) return;
  std::move(*backend).shutdown();
  backend.reset();
}

BackendSlot& BackendSlot::operator=(BackendSlot&& other) noexcept {
  if (this != &other) {
    // The old backend has to finish its shutdown before the new one takes its place. The
    // self-assignment test above matters because this line would otherwise end the very backend
    // being kept.
    shut_down(std::move(backend));
    backend = std::move(other.backend);
    source = other.source;
    last_apply = other.last_apply;
    last_color = other.last_color;
  }
  return *this;
}

BackendSlot::~BackendSlot() { shut_down(std::move(backend)); }

namespace {

std::uint8_t channel_times(std::uint8_t value, float gain) {
  const float v = std::round(static_cast<float>(value) * gain);
  // The negated comparison also catches NaN, whose conversion to an integer would be undefined. In
  // range, 200 with a gain of 0.5 gives 100.
  if (!(v > 0.0f)) return 0;  // negative, zero or not a number
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

const Correction* find_correction(std::span<const Correction> corrections, LightingSource source,
                                  std::string_view device_id, std::uint32_t fan) {
  // With duplicate entries the first match wins.
  for (const auto& c : corrections)
    if (c.fan == fan && c.source == source && c.device_id == device_id) return &c;
  return nullptr;
}

}  // namespace

Rgb color_for_target(const LightingFrame& frame, std::string_view device_id, std::uint32_t fan) {
  // A list that is present but empty lights nothing, while an absent list lights every target. An
  // entry with fan 0 covers all fans of its device.
  if (frame.only) {
    bool lit = false;
    for (const auto& t : *frame.only) {
      if (t.source == frame.source && (t.fan == 0 || t.fan == fan) && t.device_id == device_id) {
        lit = true;
        break;
      }
    }
    if (!lit) return Rgb{};
  }
  const Correction* c = nullptr;
  // A correction for the exact fan beats the device-wide one stored under fan 0; the two are not
  // multiplied together.
  if (fan != 0) c = find_correction(frame.corrections, frame.source, device_id, fan);
  if (!c) c = find_correction(frame.corrections, frame.source, device_id, 0);
  if (!c) return frame.color;
  return Rgb{channel_times(frame.color.r, c->gain[0]), channel_times(frame.color.g, c->gain[1]),
             channel_times(frame.color.b, c->gain[2])};
}

// Numbers fans from 1 and marks LEDs beyond the counted ones with 0. Counts {4, 2} over 8 LEDs
// give 1 1 1 1 2 2 0 0; over 5 LEDs the second fan is cut to one. A fan with a count of 0 still
// uses up its number.
std::vector<std::uint32_t> led_fan_numbers(std::span<const std::uint32_t> fan_led_counts, std::size_t led_count) {
  std::vector<std::uint32_t> out;
  out.reserve(led_count);
  std::uint32_t fan = 0;
  for (const std::uint32_t count : fan_led_counts) {
    ++fan;
    const std::size_t take = std::min<std::size_t>(count, led_count - out.size());
    out.insert(out.end(), take, fan);
    if (out.size() == led_count) break;
  }
  out.resize(led_count, 0);
  return out;
}

}  // namespace qm::lighting
