/*
 * Makes random version 4 UUIDs: v4 fills 16 bytes from the kernel's generator and format_v4 stamps
 * the fixed bits and writes them as text. If the generator fails the process ends, so no caller
 * gets predictable bytes.
 */
#include "core/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qm::uuid {

void random_bytes(void* out, std::size_t len) {
  auto* p = static_cast<unsigned char*>(out);
  while (len > 0) {
    // May deliver fewer bytes than asked, hence the loop.
    const ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("fatal: the system random generator failed\n", stderr);
      std::abort();
    }
    p += n;
    len -= static_cast<std::size_t>(n);
  }
}

std::string format_v4(std::array<std::uint8_t, 16> b) {
  // The high nibble becomes the version, so 0xAB turns into 0x4B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(hex[b[i] >> 4]);
    s.push_back(hex[b[i] & 0x0F]);
  }
  return s;
}

std::string v4() {
  std::array<std::uint8_t, 16> b{};
  random_bytes(b.data(), b.size());
  return format_v4(b);
}

}  // namespace qm::uuid
