#pragma once
// Hand encoding of the protocol-buffer wire format, for fixture files of the
// Battle.net agent (product.db).
#include <cstdint>
#include <string>

namespace qm::test::pb {

inline std::string varint(std::uint64_t v) {
  std::string s;
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    s.push_back(static_cast<char>(b));
  } while (v);
  return s;
}
inline std::string key(std::uint64_t field, unsigned wt) { return varint((field << 3) | wt); }
inline std::string len(std::uint64_t field, const std::string& body) { return key(field, 2) + varint(body.size()) + body; }
inline std::string num(std::uint64_t field, std::uint64_t v) { return key(field, 0) + varint(v); }

}  // namespace qm::test::pb
