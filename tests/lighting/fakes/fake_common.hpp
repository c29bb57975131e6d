#pragma once
// What the fake SDK libraries share with each other and with their tests:
// the text log's export and the record of one NvAPI I2C transaction.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace qm::test::fake_sdk {

// A log export's body: copies the log into `out` (NUL-terminated, cut to
// `capacity`), empties it when `clear`; the log's full length.
inline std::size_t copy_log(std::string& log, char* out, std::size_t capacity, int clear) {
  const std::size_t n = log.size();
  if (out && capacity > 0) {
    const std::size_t k = std::min(n, capacity - 1);
    std::memcpy(out, log.data(), k);
    out[k] = '\0';
  }
  if (clear) log.clear();
  return n;
}

}  // namespace qm::test::fake_sdk

// One I2C transaction as the NvAPI fake saw it.
struct QmFakeI2c {
  int gpu;
  int write;
  std::uint32_t version, display_mask;
  std::uint8_t is_ddc_port, device_address, port_id;
  std::uint32_t register_address_size, data_size, speed, speed_khz, is_port_id_set, unknown_before;
  std::uint8_t register_address;  // the first byte behind the pointer
  std::uint8_t data[4];           // the first bytes written, or answered
  std::int32_t status;
};
