#pragma once
// Game art that the Steam client keeps in its library cache.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace qm::lighting::palette {

// The newest file named `file_name` (by last-write time; among equal times
// the one met last) among "<Steam>/appcache/librarycache/<app id>/<file_name>"
// and the same name in each direct sub-folder of that folder (symbolic links
// to folders are not followed), sub-folders in listing order. None when the
// Steam installation is not found or no such file exists.
std::optional<std::filesystem::path> find_library_art(std::uint32_t app_id, std::string_view file_name);

}  // namespace qm::lighting::palette
