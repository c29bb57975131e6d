/*
 * Drives the lighting of an ASUS mainboard through its USB HID controller. open finds the device,
 * asks for its config table and turns that into zones; open_backend then sends the setup reports
 * and hands device and zones to the backend. Each frame paints all zones in one colour, the one
 * for the target "board". On shutdown the SDK is asked to take over, and a resting colour is
 * written if that fails.
 */
#include "lighting/aura_usb.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "lighting/aura.hpp"
#include "lighting/devices.hpp"
#include "lighting/worker.hpp"

namespace qm::lighting::aura_usb {

std::vector<AuraZone> zones_from_table(const ConfigTable& table) {
  std::vector<AuraZone> zones;
  const bool board = table[0x1B] != 0;
  if (board) zones.push_back({table[0x1B], 0, 4});
  const std::size_t headers = std::min<std::size_t>(table[2], 9);
  // The cap of 9 keeps the highest index read at 6 + 6 * 8 = 54. Take table[0x1B] = 3, table[2] =
  // 2, table[6] = 10 and table[12] = 0: the zones are {3, 0, 4} and {10, 1, 0}, and the empty
  // second header is skipped without renumbering later ones.
  for (std::size_t h = 0; h < headers; ++h) {
    const std::uint8_t leds = table[6 + 6 * h];
    if (leds == 0) continue;
    zones.push_back({leds, static_cast<std::uint8_t>(board ? h + 1 : h), static_cast<std::uint8_t>(h)});
  }
  return zones;
}

bool write(platform::hid::Device& device, std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, REPORT_SIZE> report{};
  report[0] = REPORT_ID;
  // Input beyond REPORT_SIZE - 1 bytes is cut, and shorter input leaves the rest of the report at
  // zero.
  std::copy_n(bytes.begin(), std::min(bytes.size(), REPORT_SIZE - 1), report.begin() + 1);
  return device.write(report).has_value();
}

std::optional<Controller> open(platform::hid::Library& hid, std::chrono::milliseconds read_timeout) {
  // Leaves the board alone while iCUE is running and is marked as controlling it.
  if (icue::is_running() && icue::controls_board.load()) return std::nullopt;
  auto devices = hid.enumerate(VENDOR_ID);
  if (!devices) return std::nullopt;
  auto it = std::ranges::find_if(*devices, [](const platform::hid::DeviceInfo& d) {
    return d.vendor_id == VENDOR_ID && d.usage_page == USAGE_PAGE;
  });
  if (it == devices->end()) return std::nullopt;
  auto device = hid.open(it->path);
  if (!device) return std::nullopt;
  const std::uint8_t request[] = {REQUEST_CONFIG};
  if (!write(**device, request)) return std::nullopt;
  for (int attempt = 0; attempt < CONFIG_ATTEMPTS; ++attempt) {
    // Cleared first: the bytes a short reply lacks read as 0.
    std::array<std::uint8_t, REPORT_SIZE> reply{};
    auto n = (*device)->read(reply, read_timeout);
    if (!n || *n == 0) return std::nullopt;
    // Other reports may arrive before the config reply, so they are skipped, up to CONFIG_ATTEMPTS
    // reads in total. A failed or empty read gives up at once.
    if (reply[0] != REPORT_ID || reply[1] != CONFIG_REPLY) continue;
    ConfigTable table{};
    std::copy_n(reply.begin() + CONFIG_OFFSET, CONFIG_SIZE, table.begin());
    auto zones = zones_from_table(table);
    if (zones.empty()) return std::nullopt;
    return Controller{std::move(*device), std::move(zones)};
  }
  return std::nullopt;
}

void write_colours(platform::hid::Device& device, std::span<const AuraZone> zones, Rgb colour) {
  std::array<std::uint8_t, 4 + 3 * REPORT_LEDS> bytes{};
  for (const auto& zone : zones) {
    for (std::size_t start = 0; start < zone.led_count; start += REPORT_LEDS) {
      const std::size_t count = std::min(REPORT_LEDS, zone.led_count - start);
      // Marks the report that completes the zone. Were REPORT_LEDS 20, a zone of 45 LEDs would go
      // out from 0, 20 and 40 with counts 20, 20 and 5, and only the third would carry
      // LAST_REPORT.
      const bool last = start + count == zone.led_count;
      bytes[0] = COLOURS;
      bytes[1] = static_cast<std::uint8_t>(zone.colour_channel | (last ? LAST_REPORT : 0));
      bytes[2] = static_cast<std::uint8_t>(start);
      bytes[3] = static_cast<std::uint8_t>(count);
      for (std::size_t i = 0; i < count; ++i) {
        bytes[4 + 3 * i] = colour.r;
        bytes[5 + 3 * i] = colour.g;
        bytes[6 + 3 * i] = colour.b;
      }
      (void)write(device, std::span(bytes).first(4 + 3 * count));
    }
  }
}

AuraUsbBackend::AuraUsbBackend(Controller controller) : controller_(std::move(controller)) {}

void AuraUsbBackend::apply(const LightingFrame& frame) {
  write_colours(*controller_.device, controller_.zones, color_for_target(frame, "board", 0));
}

void AuraUsbBackend::shutdown() && {
  // The Aura SDK is driven only from a thread of its own.
  std::atomic<bool> released{false};
  // If the thread can't start, released stays false and the fallback below runs. The join must
  // come before the flag is read and before it goes out of scope, since the thread holds a
  // reference to it.
  if (auto thread = start_worker("aura-release", [&released](std::stop_token) {
        released.store(aura::release_sdk_control());
      }))
    thread->join();
  if (!released.load()) {
    Rgb rest{};
    if (auto cell = lock_board_rest()) rest = **cell;
    write_colours(*controller_.device, controller_.zones, rest);
  }
  controller_.device.reset();
}

std::unique_ptr<LightingBackend> open_backend(platform::hid::Library& hid) {
  auto controller = open(hid);
  if (!controller) return nullptr;
  const std::uint8_t setup[] = {0x52, 0x53, 0x00, 0x01};
  (void)write(*controller->device, setup);
  // Setup addresses a zone by setup_channel, whereas write_colours uses colour_channel; the two
  // can differ for the same zone.
  for (const auto& zone : controller->zones) {
    const std::uint8_t channel[] = {0x35, zone.setup_channel, 0x00, 0x00, 0xFF};
    (void)write(*controller->device, channel);
  }
  return std::make_unique<AuraUsbBackend>(std::move(*controller));
}

}  // namespace qm::lighting::aura_usb
