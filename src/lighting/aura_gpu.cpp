/*
 * Sets the colours of ASUS graphics cards by writing registers of their lighting controller over
 * I2C through NVAPI. find_nvidia_gpus narrows the adapters to those with a known controller and at
 * least one LED, and prepare_gpus saves their registers and turns on direct mode. AuraGpuBackend
 * then writes colours on apply and puts the saved values back on shutdown. The 16-bit registers
 * are reached through reg_read and reg_write, which need two bus transactions per access and hold
 * the I2C lock over both.
 */
#include <algorithm>

#include "lighting/aura.hpp"
#include "lighting/devices.hpp"

namespace qm::lighting::aura {

namespace {

template <class Fn>
Fn* interface(nvapi::QueryInterfaceFn* query, std::uint32_t id) {
  return reinterpret_cast<Fn*>(query(id));
}

std::optional<NvApi> load() {
  auto opened = open_library(VendorLibrary::NvApi);
  if (!opened) return std::nullopt;
  auto query = lookup_function<nvapi::QueryInterfaceFn>(*opened, "nvapi_QueryInterface");
  if (!query) {
    close_library(std::move(opened));
    return std::nullopt;
  }
  NvApi api{*opened};
  api.initialize = interface<nvapi::InitializeFn>(*query, nvapi::ID_INITIALIZE);
  api.enumerate = interface<nvapi::EnumPhysicalGpusFn>(*query, nvapi::ID_ENUM_PHYSICAL_GPUS);
  api.pci_identifiers = interface<nvapi::GetPciIdentifiersFn>(*query, nvapi::ID_GET_PCI_IDENTIFIERS);
  api.i2c_read = interface<nvapi::I2cFn>(*query, nvapi::ID_I2C_READ);
  api.i2c_write = interface<nvapi::I2cFn>(*query, nvapi::ID_I2C_WRITE);
  // The tests stop at the first null pointer, so initialize is called only once the whole table is
  // filled. A non-zero answer from it counts as a failed load.
  if (!api.initialize || !api.enumerate || !api.pci_identifiers || !api.i2c_read || !api.i2c_write ||
      api.initialize() != 0) {
    close_library(std::move(opened));
    return std::nullopt;
  }
  // The library stays open on success, because the pointers in the table lead into it.
  return api;
}

// The request of every transaction with the controller.
nvapi::I2cInfo request(const std::uint8_t* reg, std::uint8_t* data, std::size_t size) {
  // Only the addresses of reg and data are stored, so both must stay alive until the transaction
  // has returned.
  nvapi::I2cInfo r{};
  r.version = nvapi::I2C_INFO_VERSION;
  r.display_mask = 0;
  r.is_ddc_port = 0;
  r.device_address = CONTROLLER_ADDRESS;
  r.register_address = reg;
  r.register_address_size = 1;
  r.data = data;
  r.data_size = static_cast<std::uint32_t>(size);
  r.speed = nvapi::I2C_SPEED_DEPRECATED;
  r.speed_khz = 0;
  r.port_id = 1;
  r.is_port_id_set = 1;
  return r;
}

// Selects the register that the next data transaction acts on, high byte first: 0x8160 goes out as
// 0x81, 0x60. The caller holds the I2C lock until that data transaction is done, or another
// address could be selected in between.
bool set_address(const NvApi& api, nvapi::GpuHandle gpu, std::uint16_t reg) {
  std::array<std::uint8_t, 2> number{static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg)};
  return i2c_write(api, gpu, 0x00, number);
}

struct Named {
  std::string_view name;
  ControllerKind kind;
};
constexpr ControllerKind TABLE_A{2, 0x8000, 0x8010};
// TABLE_B and TABLE_C share their register bases and differ only in which config byte holds the
// LED count, 2 or 3.
constexpr ControllerKind TABLE_B{2, 0x8100, 0x8160};
constexpr ControllerKind TABLE_C{3, 0x8100, 0x8160};
constexpr Named CONTROLLERS[] = {
    {"LED-0116", TABLE_A},        {"DIMM_LED-0102", TABLE_A},   {"DIMM_LED-0103", TABLE_A},
    {"AUMA0-E8K4-0101", TABLE_A}, {"AUDA0-E6K5-0101", TABLE_B}, {"AUMA0-E6K5-0106", TABLE_B},
    {"AUMA0-E6K5-0105", TABLE_B}, {"AUMA0-E6K5-0104", TABLE_B}, {"AUMA0-E6K5-0107", TABLE_C},
    {"AUMA0-E6K5-1111", TABLE_C}, {"AUMA0-E6K5-1107", TABLE_C}, {"AUMA0-E6K5-1113", TABLE_C},
    {"AUMA0-E6K5-1114", TABLE_C}, {"AUMA0-E6K5-1110", TABLE_C}, {"AUMA0-E6K5-0008", TABLE_C},
};

// The echo test: register 0xA0 + i answers i, for i from 0 to 15.
bool answers_echo(const NvApi& api, nvapi::GpuHandle gpu) {
  // i2c_read takes no lock itself, so the caller holds it for the whole test. One failed read or
  // wrong byte ends the test.
  for (std::uint8_t i = 0; i < 16; ++i) {
    std::array<std::uint8_t, 1> byte{};
    if (!i2c_read(api, gpu, static_cast<std::uint8_t>(0xA0 + i), byte) || byte[0] != i) return false;
  }
  return true;
}

std::string controller_name(const NvApi& api, nvapi::GpuHandle gpu) {
  std::string name;
  for (std::uint16_t r = REG_NAME; r < REG_NAME + 16; ++r) {
    const auto c = reg_read(api, gpu, r);
    // A failed read ends the name just as a zero byte does. The cut name is then looked up by
    // controller_kind, which accepts full matches only.
    if (!c || *c == 0) break;
    name.push_back(static_cast<char>(*c));
  }
  return name;
}

// Writes the saved registers back but holds REG_DIRECT until the others are done, then applies the
// lot. Failed writes are ignored so that one bad register does not keep the rest from being
// restored.
void restore(const GpuDevice& card) {
  const NvApi& api = *card.card.api;
  std::optional<std::uint8_t> direct;
  for (const auto& [reg, value] : card.saved) {
    if (reg == REG_DIRECT) {
      direct = value;
      continue;
    }
    (void)reg_write(api, card.card.handle, reg, value);
  }
  if (direct) (void)reg_write(api, card.card.handle, REG_DIRECT, *direct);
  (void)reg_write(api, card.card.handle, REG_APPLY, 1);
}

}  // namespace

const NvApi* load_nvapi() {
  // The static runs load once, even if several threads arrive together, and it keeps a failure as
  // well: after one null result, later calls return null without another try. Found cards keep
  // this pointer.
  static const std::optional<NvApi> table = load();
  return table ? &*table : nullptr;
}

bool i2c_read(const NvApi& api, nvapi::GpuHandle gpu, std::uint8_t reg, std::span<std::uint8_t> data) {
  auto r = request(&reg, data.data(), data.size());
  std::uint32_t unknown = 0;
  return api.i2c_read(gpu, &r, &unknown) == 0;
}

bool i2c_write(const NvApi& api, nvapi::GpuHandle gpu, std::uint8_t reg, std::span<std::uint8_t> data) {
  auto r = request(&reg, data.data(), data.size());
  std::uint32_t unknown = 0;
  return api.i2c_write(gpu, &r, &unknown) == 0;
}

std::optional<std::uint8_t> reg_read(const NvApi& api, nvapi::GpuHandle gpu, std::uint16_t reg) {
  // Taken before the address is set and held until the byte is read, so the read through 0x81 acts
  // on the register just selected. reg_write follows the same pattern with 0x01.
  auto lock = i2c_lock();
  if (!lock || !set_address(api, gpu, reg)) return std::nullopt;
  std::array<std::uint8_t, 1> byte{};
  if (!i2c_read(api, gpu, 0x81, byte)) return std::nullopt;
  return byte[0];
}

bool reg_write(const NvApi& api, nvapi::GpuHandle gpu, std::uint16_t reg, std::uint8_t value) {
  auto lock = i2c_lock();
  if (!lock || !set_address(api, gpu, reg)) return false;
  std::array<std::uint8_t, 1> byte{value};
  return i2c_write(api, gpu, 0x01, byte);
}

std::optional<ControllerKind> controller_kind(std::string_view name) {
  for (const auto& c : CONTROLLERS)
    if (c.name == name) return c.kind;
  return std::nullopt;
}

std::vector<FoundGpu> find_nvidia_gpus() {
  const NvApi* api = load_nvapi();
  if (!api) return {};
  std::array<nvapi::GpuHandle, nvapi::MAX_PHYSICAL_GPUS> handles{};
  std::uint32_t count = 0;
  if (api->enumerate(handles.data(), &count) != 0) return {};
  // Bounds the loop by the array, whatever count the driver reports.
  const std::size_t n = std::min<std::size_t>(count, handles.size());

  std::vector<nvapi::GpuHandle> asus;
  for (std::size_t i = 0; i < n; ++i) {
    // Outputs start at zero: a call that fails without writing them reads
    // as no ASUS card, so no transaction reaches its bus.
    std::uint32_t device = 0, subsystem = 0, revision = 0, extended = 0;
    (void)api->pci_identifiers(handles[i], &device, &subsystem, &revision, &extended);
    // The vendor sits in the low 16 bits of the subsystem number; the high half is ignored.
    if ((subsystem & 0xFFFF) == ASUS_SUBSYSTEM_VENDOR) asus.push_back(handles[i]);
  }

  std::vector<FoundGpu> found;
  for (std::size_t k = 0; k < asus.size(); ++k) {
    const nvapi::GpuHandle gpu = asus[k];
    {
      // The lock covers the raw echo reads only. It is let go at the end of this block, before
      // controller_name, whose reg_read takes it again for each register.
      auto lock = i2c_lock();
      if (!lock || !answers_echo(*api, gpu)) continue;
    }
    const std::string name = controller_name(*api, gpu);
    std::array<std::uint8_t, 64> config{};
    // An unreadable config byte becomes 0. If it is the one with the LED count, the card is left
    // out below as having no LEDs.
    for (std::uint16_t i = 0; i < config.size(); ++i) config[i] = reg_read(*api, gpu, REG_CONFIG + i).value_or(0);
    const auto kind = controller_kind(name);
    if (!kind) continue;
    const std::uint8_t leds = config[kind->led_count_at];
    if (leds == 0) continue;
    // The number comes from the list of ASUS cards, not from the cards accepted so far: if the
    // first ASUS card fails the echo test, the second is still gpu1.
    found.push_back(FoundGpu{"gpu" + std::to_string(k), api, gpu, leds, *kind});
  }
  return found;
}

std::vector<std::uint16_t> registers_to_save(const FoundGpu& card) {
  std::vector<std::uint16_t> regs{0x8020, 0x8021, 0x8022, 0x8023};
  // Three registers per LED in each of two banks: a card with 2 LEDs gives n = 6 and a list of 4 +
  // 6 + 6 = 16 registers.
  const std::uint16_t n = static_cast<std::uint16_t>(3 * card.led_count);
  for (std::uint16_t i = 0; i < n; ++i) regs.push_back(static_cast<std::uint16_t>(card.kind.colour_base + i));
  for (std::uint16_t i = 0; i < n; ++i) regs.push_back(static_cast<std::uint16_t>(card.kind.second_bank + i));
  return regs;
}

std::vector<GpuDevice> prepare_gpus(std::vector<FoundGpu> cards) {
  std::vector<GpuDevice> taken;
  for (auto& card : cards) {
    GpuDevice d{std::move(card), {}};
    const NvApi& api = *d.card.api;
    bool saved = true;
    // Every register is read before the first one is written. A single failed read drops the card
    // while its controller is still untouched, since a partial copy could not restore it.
    for (const std::uint16_t reg : registers_to_save(d.card)) {
      const auto value = reg_read(api, d.card.handle, reg);
      if (!value) {
        saved = false;
        break;
      }
      d.saved.emplace_back(reg, *value);
    }
    if (!saved) continue;
    if (!reg_write(api, d.card.handle, REG_DIRECT, 1)) continue;
    // REG_DIRECT has been written by now, so a failed apply puts the saved values back before the
    // card is dropped.
    if (!reg_write(api, d.card.handle, REG_APPLY, 1)) {
      restore(d);
      continue;
    }
    taken.push_back(std::move(d));
  }
  return taken;
}

std::vector<GraphicsCardSource> graphics_card_sources(std::span<const FoundGpu> cards) {
  std::vector<GraphicsCardSource> out;
  for (const auto& c : cards) out.push_back({c.id, "ASUS graphics card", c.led_count});
  return out;
}

// Serves callers that know only how many cards there are, so the LED count is given as 0. The ids
// match those AuraComBackend builds.
std::vector<GraphicsCardSource> graphics_card_sources(std::size_t count) {
  std::vector<GraphicsCardSource> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back({"gpu" + std::to_string(i), "ASUS graphics card", 0});
  return out;
}

AuraGpuBackend::AuraGpuBackend(std::vector<GpuDevice> cards) : cards_(std::move(cards)) {}

void AuraGpuBackend::apply(const LightingFrame& frame) {
  for (const auto& d : cards_) {
    const Rgb c = color_for_target(frame, d.card.id, 0);
    const NvApi& api = *d.card.api;
    for (std::uint16_t i = 0; i < d.card.led_count; ++i) {
      // Each LED takes three registers in the order red, blue, green. With a colour base of
      // 0x8100, LED 1 has red at 0x8103, blue at 0x8104 and green at 0x8105. No REG_APPLY write
      // follows, as prepare_gpus has already applied direct mode.
      const auto reg = static_cast<std::uint16_t>(d.card.kind.colour_base + 3 * i);
      (void)reg_write(api, d.card.handle, reg, c.r);
      (void)reg_write(api, d.card.handle, static_cast<std::uint16_t>(reg + 1), c.b);
      (void)reg_write(api, d.card.handle, static_cast<std::uint16_t>(reg + 2), c.g);
    }
  }
}

void AuraGpuBackend::shutdown() && {
  for (const auto& d : cards_) restore(d);
  // With the list empty, a later apply would write nothing over the restored registers.
  cards_.clear();
}

std::unique_ptr<LightingBackend> open_gpu_backend() {
  auto cards = prepare_gpus(find_nvidia_gpus());
  if (cards.empty()) return nullptr;
  return std::make_unique<AuraGpuBackend>(std::move(cards));
}

}  // namespace qm::lighting::aura
