#pragma once
// The part of NVIDIA's NvAPI that reaches a graphics card's lighting
// controller over the card's I2C bus, declared here from what the
// application relies on. Also included by the tests' stand-in library.
#include <cstddef>
#include <cstdint>

namespace qm::lighting::aura::nvapi {

inline constexpr std::uint32_t ID_INITIALIZE = 0x0150E828;
inline constexpr std::uint32_t ID_ENUM_PHYSICAL_GPUS = 0xE5AC921F;
inline constexpr std::uint32_t ID_GET_PCI_IDENTIFIERS = 0x2DDFB66E;
inline constexpr std::uint32_t ID_I2C_READ = 0x4D7B0709;
inline constexpr std::uint32_t ID_I2C_WRITE = 0x283AC65A;

inline constexpr std::size_t MAX_PHYSICAL_GPUS = 64;
inline constexpr std::uint32_t I2C_INFO_VERSION = 0x30040;  // size 64, version 3
inline constexpr std::uint32_t I2C_SPEED_DEPRECATED = 0xFFFF;

using GpuHandle = void*;

// One I2C transaction (version 3 of the request).
struct I2cInfo {
  std::uint32_t version;
  std::uint32_t display_mask;
  std::uint8_t is_ddc_port;
  std::uint8_t device_address;  // 8-bit form: the 7-bit address shifted left by one
  const std::uint8_t* register_address;
  std::uint32_t register_address_size;
  std::uint8_t* data;
  std::uint32_t data_size;
  std::uint32_t speed;
  std::uint32_t speed_khz;  // 0: the default
  std::uint8_t port_id;
  std::uint32_t is_port_id_set;
};
static_assert(sizeof(I2cInfo) == 64);
static_assert(offsetof(I2cInfo, register_address) == 16 && offsetof(I2cInfo, data) == 32 &&
              offsetof(I2cInfo, speed) == 44 && offsetof(I2cInfo, port_id) == 52 &&
              offsetof(I2cInfo, is_port_id_set) == 56);

extern "C" {
using QueryInterfaceFn = void*(std::uint32_t id);
using InitializeFn = std::int32_t();
using EnumPhysicalGpusFn = std::int32_t(GpuHandle handles[MAX_PHYSICAL_GPUS], std::uint32_t* count);
using GetPciIdentifiersFn = std::int32_t(GpuHandle gpu, std::uint32_t* device_id, std::uint32_t* subsystem_id,
                                         std::uint32_t* revision_id, std::uint32_t* ext_device_id);
using I2cFn = std::int32_t(GpuHandle gpu, I2cInfo* request, std::uint32_t* unknown);
}

}  // namespace qm::lighting::aura::nvapi
