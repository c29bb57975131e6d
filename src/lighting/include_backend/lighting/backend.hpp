#pragma once
// What a lighting device backend is to the lighting manager: the one
// interface every device family implements, the frame it receives on each
// apply, the slot the manager keeps per open backend and the factory type
// through which the manager opens backends by source kind. Device backends
// include this header (and devices.hpp); neither pulls the manager in.
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "lighting/source_name.hpp"
#include "lighting/theme.hpp"
#include "lighting/types.hpp"

namespace qm::lighting {

using Rgb = theme::Rgb;

// One frame for one backend, borrowed for the `apply` call only.
struct LightingFrame {
  // Present only while a calibration view with an only-list shows: the
  // targets that light up; every other target is black.
  std::optional<std::span<const Target>> only;
  // The corrections in force: the stored calibration, or the view's.
  std::span<const Correction> corrections;
  // The colour for this backend after effect, brightness and fade; the
  // per-device gains are not applied yet (color_for_target does that).
  Rgb color;
  // The source of the backend being called: targets and corrections of
  // other sources never match.
  LightingSource source = LightingSource::Icue;
};

// A device family's backend. The manager calls `apply`, `needs_reopen` and
// `problem` on its own thread only; the object moves between threads (the
// opener that made it, the manager, the thread that shuts it down), so it
// must not be tied to the thread that created it. Worker threads a backend
// needs are started by its factory and stopped and joined by `shutdown`.
class LightingBackend {
 public:
  virtual ~LightingBackend() = default;
  // Shows the frame. Failures are the backend's own: it may remember them
  // for `problem` or `needs_reopen`.
  virtual void apply(const LightingFrame& frame) = 0;
  // Releases the device and stops the backend's workers; returns when that
  // is done. Called exactly once, last: the object is destroyed right after
  // (see shut_down).
  virtual void shutdown() && = 0;
  // True when the device must be closed and opened again.
  virtual bool needs_reopen() { return false; }
  // A running problem as a short static code ("chroma_apps_off"), if any.
  virtual std::optional<std::string_view> problem() { return std::nullopt; }
};

// Shuts the backend down and destroys it (nothing for null).
void shut_down(std::unique_ptr<LightingBackend> backend);

// A set of source kinds.
class SourceSet {
 public:
  constexpr SourceSet() = default;
  SourceSet(std::initializer_list<LightingSource> sources) {
    for (auto s : sources) insert(s);
  }
  void insert(LightingSource s) { bits_.set(static_cast<std::size_t>(s)); }
  bool contains(LightingSource s) const { return bits_.test(static_cast<std::size_t>(s)); }
  bool operator==(const SourceSet&) const = default;

 private:
  std::bitset<5> bits_;
};

// What the factory delivers for one kind: the kind asked for (a Lighting
// Node Core backend comes as icue, the combined ASUS backend as aura) and
// the backend.
struct OpenedBackend {
  LightingSource kind = LightingSource::Icue;
  std::unique_ptr<LightingBackend> backend;
};

// How the manager opens backends. `open` runs on an opener thread, one per
// kind, several kinds at once (aura after the others); it blocks as long as
// the open takes and yields at most one backend, never a problem code.
// A kind in `shutdown_before_open` has a removed backend's shutdown finish
// before a new backend of that kind is opened (a Govee socket bound to the
// same port as its predecessor would not see its replies otherwise); the
// other kinds open while their predecessor still shuts down.
struct BackendFactory {
  std::function<std::optional<OpenedBackend>(LightingSource kind)> open;
  SourceSet shutdown_before_open;
};

// What the manager keeps per open backend. A slot owns its backend: a slot
// dropped while it still holds one shuts that backend down first (on the
// dropping thread), so a backend is never lost with a running worker.
struct BackendSlot {
  using Time = std::chrono::steady_clock::time_point;

  BackendSlot(LightingSource source, std::unique_ptr<LightingBackend> backend)
      : backend(std::move(backend)), source(source) {}
  BackendSlot(BackendSlot&&) noexcept = default;
  BackendSlot& operator=(BackendSlot&& other) noexcept;
  ~BackendSlot();

  // Takes the backend out (the slot then holds none).
  std::unique_ptr<LightingBackend> release() { return std::move(backend); }

  std::unique_ptr<LightingBackend> backend;
  LightingSource source;
  // When `apply` was last called; none: never, or forced on the next turn.
  std::optional<Time> last_apply;
  // The colour last applied.
  Rgb last_color;
};

// The colour of one target of a backend (a device id and a fan; fan 0 is
// the whole device) in `frame`:
//  1. with an only-list, the target lights only when an entry has the
//     frame's source, the same device id and fan 0 or the target's fan;
//     otherwise (an empty list included) it is black;
//  2. the gains are those of the first correction with the frame's source,
//     the device id and exactly that fan (fan not 0); else of the first one
//     with fan 0; else 1, 1, 1;
//  3. each channel is the colour times its gain, rounded half away from
//     zero and clamped to 0..255 (a gain that is not a number gives 0).
// Reads the frame only and allocates nothing: backends call it per LED.
Rgb color_for_target(const LightingFrame& frame, std::string_view device_id, std::uint32_t fan);

// The shared 24-bit form of a colour: R in bits 0-7, G in 8-15, B in 16-23.
constexpr std::uint32_t packed_color(Rgb c) {
  return static_cast<std::uint32_t>(c.r) | static_cast<std::uint32_t>(c.g) << 8 | static_cast<std::uint32_t>(c.b) << 16;
}

// The fan number (1-based) of each of a device's `led_count` LEDs, given the
// LED counts of its fans in order: fan k repeated count_k times, cut at
// `led_count`, padded with 0 (no fan) up to it.
std::vector<std::uint32_t> led_fan_numbers(std::span<const std::uint32_t> fan_led_counts, std::size_t led_count);

}  // namespace qm::lighting
