#pragma once
// The desktop wallpaper's colours: its picture file, chosen by the monitor
// rule below, through the palette extraction.
#include <filesystem>
#include <optional>

#include "lighting/palette.hpp"
#include "platform/wallpaper.hpp"

namespace qm::lighting::wallpaper {

// The wallpaper file: the picture of the monitor at the origin (the
// primary), even when it has none; without one at the origin, the first
// monitor's that has a picture. A choice that is no existing file (or is a
// folder), and a desktop whose setting cannot be read, fall back to the
// desktop's kept copy of the wallpaper when it keeps one. Blocking.
std::optional<std::filesystem::path> find_file(platform::DesktopWallpaper& desktop);

// The file's palette (a regular file of at most the picture cap, its format
// recognised from its bytes); none when it cannot be read or decoded.
std::optional<palette::Palette> colours(const std::filesystem::path& path);

}  // namespace qm::lighting::wallpaper
