#pragma once
// ASUS graphics cards: over NvAPI on the card's I2C bus (the lighting
// controller at the 7-bit address 0x67), or, when NvAPI finds none, through
// the ASUS Aura SDK on a worker thread of its own. Every LED of a card shows
// one colour, the card's target "gpu" + its index.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "lighting/automation.hpp"
#include "lighting/backend.hpp"
#include "lighting/nvapi_sdk.hpp"
#include "lighting/vendor.hpp"

namespace qm::lighting::aura {

// NvAPI: the library and the five functions it hands out, loaded once.
struct NvApi {
  LibraryHandle library;
  nvapi::InitializeFn* initialize = nullptr;
  nvapi::EnumPhysicalGpusFn* enumerate = nullptr;
  nvapi::GetPciIdentifiersFn* pci_identifiers = nullptr;
  nvapi::I2cFn* i2c_read = nullptr;
  nvapi::I2cFn* i2c_write = nullptr;
};

// The table, loaded and initialised on the first call (any thread); null
// when "nvapi64…" is missing, lacks a function or refuses to initialise. A
// failed load is not retried; a loaded library is never unloaded.
const NvApi* load_nvapi();

inline constexpr std::uint16_t ASUS_SUBSYSTEM_VENDOR = 0x1043;
inline constexpr std::uint8_t CONTROLLER_ADDRESS = 0xCE;  // 0x67 shifted left by one

// One I2C transaction at the controller: `data` read from or written to the
// one-byte register `reg` (the caller holds i2c_lock, devices.hpp). True on
// success.
bool i2c_read(const NvApi& api, nvapi::GpuHandle gpu, std::uint8_t reg, std::span<std::uint8_t> data);
bool i2c_write(const NvApi& api, nvapi::GpuHandle gpu, std::uint8_t reg, std::span<std::uint8_t> data);

// One controller register, under the I2C lock: the register number written
// high byte first to register 0x00, then one byte read from 0x81 or
// written to 0x01. None or false on failure (also with a poisoned lock).
std::optional<std::uint8_t> reg_read(const NvApi& api, nvapi::GpuHandle gpu, std::uint16_t reg);
bool reg_write(const NvApi& api, nvapi::GpuHandle gpu, std::uint16_t reg, std::uint8_t value);

inline constexpr std::uint16_t REG_NAME = 0x1000;    // 16 bytes of ASCII, 0-ended
inline constexpr std::uint16_t REG_CONFIG = 0x1C00;  // 64 bytes
inline constexpr std::uint16_t REG_DIRECT = 0x8020;  // 1 while the card is driven from here
inline constexpr std::uint16_t REG_APPLY = 0x80A0;

// Where a recognised controller keeps its LED count and colours.
struct ControllerKind {
  std::size_t led_count_at;     // configuration byte
  std::uint16_t colour_base;    // first colour register: R, B, G per LED
  std::uint16_t second_bank;    // saved and restored only
};
// The kind of a controller name (exact text); none for an unknown one.
std::optional<ControllerKind> controller_kind(std::string_view name);

// A card found: its id ("gpu" + its position among the ASUS GPUs), the
// table, the GPU, its LED count (1 to 255) and controller kind.
struct FoundGpu {
  std::string id;
  const NvApi* api = nullptr;
  nvapi::GpuHandle handle = nullptr;
  std::uint8_t led_count = 0;
  ControllerKind kind{};
};

// The NVIDIA GPUs with an ASUS subsystem whose controller answers the echo
// test with a recognised name and at least one LED, in enumeration order.
std::vector<FoundGpu> find_nvidia_gpus();

// A card taken: its registers saved, direct mode on.
struct GpuDevice {
  FoundGpu card;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> saved;
};

// The registers saved for a card, in the order they are read.
std::vector<std::uint16_t> registers_to_save(const FoundGpu& card);

// Saves each card's registers and takes it (0x8020 = 1, then 0x80A0 = 1);
// a card whose save fails, or that refuses to be taken, is dropped (a card
// that took the first write but refused the second gets its registers back).
std::vector<GpuDevice> prepare_gpus(std::vector<FoundGpu> cards);

// For discovery: one entry per found card, under the card's own id (its
// position among the ASUS GPUs), the target its frames and calibration use,
// so a card listed after an unrecognised one is not shown under another
// card's id.
struct GraphicsCardSource {
  std::string id;
  std::string name;  // "ASUS graphics card"
  std::uint32_t led_count = 0;
};
std::vector<GraphicsCardSource> graphics_card_sources(std::span<const FoundGpu> cards);
// The same for the cards the Aura SDK counts: ids "gpu" + 0, 1, ... and no LED count.
std::vector<GraphicsCardSource> graphics_card_sources(std::size_t count);

class AuraGpuBackend final : public LightingBackend {
 public:
  explicit AuraGpuBackend(std::vector<GpuDevice> cards);
  // Each LED of each card: its colour registers R, B, G, one write each.
  void apply(const LightingFrame& frame) override;
  // Every saved register written back but 0x8020, then 0x8020, then 0x80A0 = 1.
  void shutdown() && override;
  const std::vector<GpuDevice>& cards() const { return cards_; }

 private:
  std::vector<GpuDevice> cards_;
};

// The factory's NvAPI step: the cards found and prepared; none without one.
std::unique_ptr<LightingBackend> open_gpu_backend();

// ---- The Aura SDK, through the automation layer ----

inline constexpr std::string_view SDK_PROGRAM_ID = "aura.sdk.1";
inline constexpr std::uint32_t GRAPHICS_CARD_TYPE = 0x20000;
// Bounds of the collections the SDK reports.
inline constexpr std::uint32_t MAX_SDK_DEVICES = 64;
inline constexpr std::uint32_t MAX_SDK_LIGHTS = 1024;

// A graphics card of the SDK with its lights.
struct SdkCard {
  automation::Object device;
  std::vector<automation::Object> lights;
};

// The SDK object (in-process, automation interface).
std::expected<automation::Object, automation::Status> create_sdk(const automation::Apartment& apartment);
// `Enumerate`(0), then the devices of type 0x20000 with their lights.
std::expected<std::vector<SdkCard>, automation::Status> enumerate_cards(const automation::Object& sdk);
// Discovery's count, on the calling thread: enter, create, enumerate,
// count, release all, leave.
std::expected<std::size_t, automation::Status> count_cards();
// On a short-lived thread's own entry: create, `SwitchMode`() and, when that
// succeeded, `ReleaseControl`(0). True when both succeeded.
bool release_sdk_control();

// The worker's commands and its one reply.
struct Stop {};
using ComCommand = std::variant<std::vector<Rgb>, Stop>;
using ComCommands = channel::Unbounded<ComCommand>;
using ComReply = channel::Oneshot<std::optional<std::size_t>>;  // the card count, or none: failed

// The worker's body: everything of the SDK happens here, from the first
// call to the last release.
void com_worker(ComCommands::Receiver commands, ComReply::Sender reply);

class AuraComBackend final : public LightingBackend {
 public:
  AuraComBackend(std::size_t cards, ComCommands::Sender commands, std::jthread worker);
  // The colours of "gpu0", "gpu1", ... sent to the worker (never waits).
  void apply(const LightingFrame& frame) override;
  // Stop, then the worker is waited for (it gives control back first).
  void shutdown() && override;
  const std::vector<std::string>& ids() const { return ids_; }

 private:
  std::vector<std::string> ids_;
  std::vector<Rgb> colours_;
  std::jthread worker_;
  // After the worker: dropped first, which ends a worker not stopped.
  std::optional<ComCommands::Sender> commands_;
};

// The factory's Aura SDK step: the worker started and its first answer
// waited for (without a limit); the backend when it reports a card.
std::unique_ptr<LightingBackend> open_com_backend();

}  // namespace qm::lighting::aura
