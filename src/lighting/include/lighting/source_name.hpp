#pragma once
// The lighting sources: the device families the lights are driven through.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qm::lighting {

// In this order: "icue", "aura", "chroma", "govee", "dualsense".
enum class LightingSource : std::uint8_t { Icue, Aura, Chroma, Govee, Dualsense };

// The source's name.
std::string_view source_name(LightingSource s);
// The source of an exact name (case counts, no spaces); none for any other text.
std::optional<LightingSource> parse_source(std::string_view name);

// The kind value of a name that is no lighting source.
inline constexpr std::uint8_t SOURCE_UNKNOWN = 255;

// "icue" 0, "aura" 1, "chroma" 2, "govee" 3, "dualsense" 4; any other text
// (matched exactly, case counts) gives SOURCE_UNKNOWN.
std::uint8_t source_from_name(std::string_view name);

}  // namespace qm::lighting
