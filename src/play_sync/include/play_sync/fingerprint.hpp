#pragma once
// The fingerprint of a machine record: SipHash-1-3 with a zero key over
//   machine name, 0xFF, platform, 0xFF, app version, 0xFF,
//   then per game its app id (4 bytes LE) and last-played time (8 bytes LE),
// written as 16 lower-case hexadecimal digits.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hestmoor_api/machines.hpp"

namespace qm::play_sync {

// SipHash-1-3 of `bytes` with a key of sixteen zero bytes.
std::uint64_t siphash13_zero_key(std::span<const unsigned char> bytes);

// The byte stream the fingerprint hashes.
std::string fingerprint_input(std::string_view machine_name, std::string_view platform, std::string_view app_version,
                              std::span<const hestmoor_api::MachineGame> games);

std::string fingerprint(std::string_view machine_name, std::string_view platform, std::string_view app_version,
                        std::span<const hestmoor_api::MachineGame> games);

}  // namespace qm::play_sync
