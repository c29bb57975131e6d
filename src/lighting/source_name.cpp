/*
 * Maps lighting sources to text names and back through one table, where a name's index must equal
 * its enumerator's numeric value.
 */
#include "lighting/source_name.hpp"

#include <array>

namespace qm::lighting {

namespace {
constexpr std::array<std::string_view, 5> kNames{"icue", "aura", "chroma", "govee", "dualsense"};
}

// A value of 5 or more throws std::out_of_range from at().
std::string_view source_name(LightingSource s) { return kNames.at(static_cast<std::size_t>(s)); }

std::optional<LightingSource> parse_source(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<LightingSource>(i);
  return std::nullopt;
}

std::uint8_t source_from_name(std::string_view name) {
  auto s = parse_source(name);
  return s ? static_cast<std::uint8_t>(*s) : SOURCE_UNKNOWN;
}

}  // namespace qm::lighting
