#pragma once
// The generated table's layout (written by tools/embed_assets at build time).
#include <cstdint>
#include <span>
#include <string_view>

#include "assets/assets.hpp"

namespace qm::assets::generated {

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

extern const std::uint64_t hash_key;
extern const std::span<const Displacement> displacements;
extern const std::span<const Entry> slots;
extern const std::span<const std::string_view> script_hashes;

}  // namespace qm::assets::generated
