#pragma once
// The perfect-hash scheme of the embedded asset table (hash, displace and
// compress): a key's 64-bit hash under the table's hash key gives a bucket
// and two 32-bit values; the bucket's displacement pair (d1, d2) places the
// key at slot (f1 + d1 * f2 + d2) mod n. The build-time generator picks the
// hash key and the pairs so that every key gets a slot of its own.
#include <cstdint>
#include <string_view>

namespace qm::assets::phf {

struct Hashes {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

inline constexpr std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

inline constexpr Hashes hash(std::uint64_t key, std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ key;  // FNV-1a over the bytes, seeded
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  const std::uint64_t a = mix(h ^ key);
  const std::uint64_t b = mix(a + 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
}

inline constexpr std::uint32_t slot(const Hashes& h, std::uint32_t d1, std::uint32_t d2, std::uint32_t n) {
  const std::uint64_t v = static_cast<std::uint64_t>(h.f1) + static_cast<std::uint64_t>(d1) * h.f2 + d2;
  return static_cast<std::uint32_t>(v % n);
}

// Five keys per displacement pair on average.
inline constexpr std::uint32_t bucket_count(std::uint32_t n) { return n == 0 ? 1 : (n + 4) / 5; }

}  // namespace qm::assets::phf
