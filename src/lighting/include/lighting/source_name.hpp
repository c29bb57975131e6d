#pragma once
#include <cstdint>
#include <string_view>

namespace qm::lighting {

// The kind value of a name that is no lighting source.
inline constexpr std::uint8_t SOURCE_UNKNOWN = 255;

// "icue" 0, "aura" 1, "chroma" 2, "govee" 3, "dualsense" 4; any other text
// (matched exactly, case counts) gives SOURCE_UNKNOWN.
std::uint8_t source_from_name(std::string_view name);

}  // namespace qm::lighting
