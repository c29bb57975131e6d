/*
 * Drives a Lighting Node Core over HID: it opens the device, takes control, sends the colours of
 * the LEDs and gives control back at the end. `open_backend` ties the steps together. Afterwards
 * `apply` and a keep-alive thread share the device through its lock, held for a whole frame, so
 * the thread's commit cannot fall between a frame's commands.
 */
#include "lighting/lnc.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "core/ascii.hpp"
#include "lighting/devices.hpp"
#include "lighting/worker.hpp"

namespace qm::lighting::lnc {

namespace {

bool model_is_node_core(std::string_view model) {
  constexpr std::string_view name = "LIGHTING NODE CORE";
  if (model.size() < name.size()) return false;
  for (std::size_t i = 0; i + name.size() <= model.size(); ++i)
    if (ascii::iequals(model.substr(i, name.size()), name)) return true;
  return false;
}

}  // namespace

std::optional<OpenedDevice> open_hid(platform::hid::Library& hid) {
  auto devices = hid.enumerate(VENDOR_ID, PRODUCT_ID);
  if (!devices) return std::nullopt;
  // One device can show up as several HID interfaces with the same vendor and product, so the
  // usage page picks the right one.
  auto it = std::ranges::find_if(*devices, [](const platform::hid::DeviceInfo& d) {
    return d.vendor_id == VENDOR_ID && d.product_id == PRODUCT_ID && d.usage_page == USAGE_PAGE;
  });
  if (it == devices->end()) return std::nullopt;
  auto device = hid.open(it->path);
  if (!device) return std::nullopt;
  return OpenedDevice{std::move(*device), it->serial};
}

// A lone Node Core in the registry is taken whatever its serial; several are told apart by serial,
// ignoring case. Without a match the id is made from the serial, "lnc:AB1" for "AB1", and the fan
// list stays empty, which makes the constructor use DEFAULT_LEDS.
Layout fans_from_registry(std::string_view serial) {
  std::vector<KnownDevice> copy;
  // A copy, so that the lock is not held during the search; `candidates` and `match` point into
  // it.
  if (auto registry = lock_known_devices()) copy = (*registry)->devices;
  std::vector<const KnownDevice*> candidates;
  for (const auto& d : copy)
    if (model_is_node_core(d.model)) candidates.push_back(&d);
  const KnownDevice* match = nullptr;
  if (candidates.size() == 1) {
    match = candidates.front();
  } else if (!serial.empty()) {
    for (const auto* d : candidates)
      if (ascii::iequals(d->serial, serial)) {
        match = d;
        break;
      }
  }
  if (match) return Layout{match->id, match->fans};
  return Layout{"lnc:" + std::string(serial), {}};
}

// Byte 0 of the report stays 0 and the input starts at byte 1, cut off after REPORT_SIZE - 1
// bytes. The reply is read even when the write failed; its arrival counts, its content is not
// looked at.
bool command(platform::hid::Device& device, std::span<const std::uint8_t> bytes,
             std::chrono::milliseconds reply_timeout) {
  std::array<std::uint8_t, REPORT_SIZE> report{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), REPORT_SIZE - 1), report.begin() + 1);
  const bool written = device.write(report).has_value();
  std::array<std::uint8_t, REPLY_SIZE> reply{};
  const bool read = device.read(reply, reply_timeout).has_value();
  return written && read;
}

LncBackend::LncBackend(Layout layout, std::unique_ptr<platform::hid::Device> device, Timing timing)
    : layout_(std::move(layout)), timing_(timing), device_(std::move(device)) {
  const std::size_t total = layout_.fans.empty()
                                ? DEFAULT_LEDS
                                : std::accumulate(layout_.fans.begin(), layout_.fans.end(), std::size_t{0});
  const std::size_t leds = std::min(total, MAX_LEDS);
  fan_numbers_ = led_fan_numbers(layout_.fans, leds);
  colours_.resize(leds);
}

// The thread keeps `this`, so the backend must stay at its address until `shutdown` has joined it.
bool LncBackend::start_keep_alive() {
  auto thread = start_worker("lnc-keep-alive", [this](std::stop_token stop) { keep_alive(std::move(stop)); });
  if (!thread) return false;
  keep_alive_ = std::move(*thread);
  return true;
}

void LncBackend::keep_alive(std::stop_token stop) {
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(wake_mutex_);
      // Woken early only by the stop; a spurious wake-up only brings the
      // next commit forward.
      wake_.wait_for(lock, stop, timing_.keep_alive, [] { return false; });
    }
    if (stop.stop_requested()) return;
    auto device = device_.lock();
    if (!device) continue;
    (void)command(***device, COMMIT, timing_.reply_timeout);
  }
}

void LncBackend::apply(const LightingFrame& frame) {
  const std::size_t leds = colours_.size();
  for (std::size_t i = 0; i < leds; ++i) colours_[i] = color_for_target(frame, layout_.id, fan_numbers_[i]);
  auto device = device_.lock();
  if (!device) return;
  platform::hid::Device& d = ***device;
  std::array<std::uint8_t, 5 + CHUNK_LEDS> bytes{};
  for (std::size_t start = 0; start < leds; start += CHUNK_LEDS) {
    const std::size_t count = std::min(CHUNK_LEDS, leds - start);
    // Each chunk goes out as three commands, all its red values, then green, then blue; one COMMIT
    // follows the last chunk.
    for (std::uint8_t component = 0; component < 3; ++component) {
      bytes = {DIRECT_COLOURS, 0x00, static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(count), component};
      for (std::size_t i = 0; i < count; ++i) {
        const Rgb& c = colours_[start + i];
        bytes[5 + i] = component == 0 ? c.r : component == 1 ? c.g : c.b;
      }
      (void)command(d, std::span(bytes).first(5 + count), timing_.reply_timeout);
    }
  }
  (void)command(d, COMMIT, timing_.reply_timeout);
}

void LncBackend::shutdown() && {
  // The thread must be gone before the device is reset: `keep_alive` uses the device without
  // checking that it is still there, and a late commit must not follow GIVE_BACK.
  if (keep_alive_.joinable()) {
    keep_alive_.request_stop();
    keep_alive_.join();
  }
  auto device = device_.lock();
  if (!device) return;
  if (**device) {
    (void)command(***device, GIVE_BACK, timing_.reply_timeout);
    (*device)->reset();
  }
}

// While iCUE runs this asks the manager's reopen check to close the backend.
bool LncBackend::needs_reopen() { return icue::is_running(); }

std::unique_ptr<LightingBackend> open_backend(platform::hid::Library& hid, const Timing& timing) {
  auto opened = open_hid(hid);
  if (!opened) return nullptr;
  Layout layout = fans_from_registry(opened->serial);
  if (!command(*opened->device, TAKE_CONTROL, timing.reply_timeout)) return nullptr;  // closes the device
  auto backend = std::make_unique<LncBackend>(std::move(layout), std::move(opened->device), timing);
  if (!backend->start_keep_alive()) {
    std::move(*backend).shutdown();  // gives control back, closes
    return nullptr;
  }
  return backend;
}

}  // namespace qm::lighting::lnc
