#pragma once
// The debugging marker: the empty file ".cef-enable-remote-debugging" in the
// Steam installation folder. The client opens its browser debugging endpoint
// when the file is there as it starts.
#include <expected>
#include <filesystem>

#include "core/error.hpp"
#include "steam_cdp/error.hpp"

namespace qm::steam_cdp {

inline constexpr const char* DEBUG_MARKER_NAME = ".cef-enable-remote-debugging";

// The Steam installation folder, or NotInstalled.
std::expected<std::filesystem::path, SteamCdpError> steam_dir();

// True when the marker exists (its metadata can be read); false when it is
// absent or Steam is not installed.
bool debug_marker_exists();

// Brings the marker into the requested state: creates the empty file when
// `enable` and it is absent, deletes it when not `enable` and it exists,
// otherwise touches nothing. The file is created exclusively and never
// through a symbolic link; deleting removes a link itself, never its target.
// Fails with NotInstalled (nothing touched) or Io.
Status<SteamCdpError> set_debug_marker(bool enable);

}  // namespace qm::steam_cdp
