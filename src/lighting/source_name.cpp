#include "lighting/source_name.hpp"

#include <array>

namespace qm::lighting {

std::uint8_t source_from_name(std::string_view name) {
  static constexpr std::array<std::string_view, 5> names{"icue", "aura", "chroma", "govee", "dualsense"};
  for (std::uint8_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return SOURCE_UNKNOWN;
}

}  // namespace qm::lighting
