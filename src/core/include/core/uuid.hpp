#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace qm::uuid {

// A random version-4 UUID as 36 lower-case hexadecimal characters in 8-4-4-4-12
// form. The bytes come from the kernel's random generator; a failure of that
// generator ends the process.
std::string v4();

// Formats 16 bytes as a version-4 UUID (sets the version and variant bits).
std::string format_v4(std::array<std::uint8_t, 16> bytes);

// Fills `out` with bytes from the kernel's random generator; ends the process on failure.
void random_bytes(void* out, std::size_t len);

}  // namespace qm::uuid
