#pragma once
// The ASUS motherboard's Aura USB controller over HID: its zones from the
// configuration table it reports, one colour for all their LEDs, and at
// shutdown control handed back to the Aura SDK, or else the board's rest
// colour.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "lighting/backend.hpp"
#include "platform/hid.hpp"

namespace qm::lighting::aura_usb {

inline constexpr std::uint16_t VENDOR_ID = 0x0B05;
inline constexpr std::uint16_t USAGE_PAGE = 0xFF72;
// Every report: report id 0xEC, up to 64 bytes, zeros; 65 bytes.
inline constexpr std::uint8_t REPORT_ID = 0xEC;
inline constexpr std::size_t REPORT_SIZE = 65;
inline constexpr std::uint8_t REQUEST_CONFIG = 0xB0;
inline constexpr std::uint8_t CONFIG_REPLY = 0x30;
inline constexpr std::size_t CONFIG_OFFSET = 4;  // the table is bytes 4 to 63 of the reply
inline constexpr std::size_t CONFIG_SIZE = 60;
inline constexpr int CONFIG_ATTEMPTS = 4;
inline constexpr std::uint8_t COLOURS = 0x40;
inline constexpr std::uint8_t LAST_REPORT = 0x80;  // on a zone's last colour report
inline constexpr std::size_t REPORT_LEDS = 20;

struct AuraZone {
  std::uint8_t led_count = 0;
  std::uint8_t setup_channel = 0;
  std::uint8_t colour_channel = 0;
  bool operator==(const AuraZone&) const = default;
};

using ConfigTable = std::array<std::uint8_t, CONFIG_SIZE>;

// The zones of a configuration table: the board's own LEDs (byte 0x1B)
// first, then the headers (byte 2 of them, at most 9; the count of header h
// at byte 6 + 6h), leaving out those without LEDs.
std::vector<AuraZone> zones_from_table(const ConfigTable& table);

struct Controller {
  std::unique_ptr<platform::hid::Device> device;
  std::vector<AuraZone> zones;
};

// The controller, unless iCUE runs and controls a motherboard or graphics
// card: the first HID device of the vendor with the usage page, asked for
// its configuration table (up to 4 replies read, each waited for at most
// `read_timeout`); none when it is absent, does not open, refuses the
// request, does not answer with a table, or has no zone.
std::optional<Controller> open(platform::hid::Library& hid,
                               std::chrono::milliseconds read_timeout = std::chrono::milliseconds(500));

// One report with `bytes` after the report id; true when it was written.
bool write(platform::hid::Device& device, std::span<const std::uint8_t> bytes);

// Every LED of every zone in `colour`, 20 LEDs a report.
void write_colours(platform::hid::Device& device, std::span<const AuraZone> zones, Rgb colour);

class AuraUsbBackend final : public LightingBackend {
 public:
  explicit AuraUsbBackend(Controller controller);
  // The colour of the target "board".
  void apply(const LightingFrame& frame) override;
  // Control goes back to the Aura SDK (on a short-lived thread of its own);
  // when that fails, the board shows its rest colour. Then the device closes.
  void shutdown() && override;
  const std::vector<AuraZone>& zones() const { return controller_.zones; }

 private:
  Controller controller_;
};

// The factory's board step: the controller opened, then set up (0x52 0x53
// 0x00 0x01, and 0x35 with each zone's set-up channel).
std::unique_ptr<LightingBackend> open_backend(platform::hid::Library& hid);

}  // namespace qm::lighting::aura_usb
