#pragma once
// Where the Steam client keeps its files on this machine, and readers for the
// three files the program uses: the library-folder list, app manifests and
// the client's registry file ("registry.vdf", the Linux client's stand-in for
// the per-user registry keys of the Windows client).
//
// The installation is the first of these folders that holds "steamapps":
//   ~/.steam/steam, ~/.local/share/Steam,
//   ~/.var/app/com.valvesoftware.Steam/.local/share/Steam (Flatpak).
// Its registry file is ~/.steam/registry.vdf (the Flatpak sandbox's own
// ~/.var/app/com.valvesoftware.Steam/.steam/registry.vdf for the Flatpak
// client). Tests replace the search with `set_root_override`; the registry
// file is then "registry.vdf" inside that folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "steam_local/vdf.hpp"

namespace qm::steam_local {

// Largest Steam file read (manifests, library list, registry): far above any
// real one. A larger file is malformed.
inline constexpr std::uint64_t MAX_STEAM_FILE_BYTES = 16u << 20;

struct SteamInstall {
  std::filesystem::path root;           // the installation folder
  std::filesystem::path registry_file;  // the client's registry.vdf
};

enum class LocateError { NotFound };

// Finds the installation of this machine.
std::expected<SteamInstall, LocateError> locate();

// Replaces the folder search by one folder (none restores the search). Process-wide.
void set_root_override(std::optional<std::filesystem::path> folder);

struct Library {
  std::filesystem::path folder;    // the library folder (holds "steamapps")
  std::vector<std::uint32_t> app_ids;  // in the list's order
};

enum class LibraryError {
  Unreadable,  // the list or the folder could not be read
  Malformed,   // the list is not a KeyValues document of the expected shape
};

// The installation's library folders from "steamapps/libraryfolders.vdf"
// (or "config/libraryfolders.vdf"). Each entry is a library or the failure of
// that one entry. The older list form, which names folders without their
// apps, lists the installation's own folder first and takes each folder's app
// ids from its "appmanifest_<id>.acf" files in ascending order.
std::expected<std::vector<std::expected<Library, LibraryError>>, LibraryError> library_folders(
    const SteamInstall& install);

enum class ManifestError {
  Unreadable,  // the file exists but cannot be read
  Malformed,   // not a KeyValues document with an "AppState" block
};

// "<library>/steamapps/appmanifest_<app_id>.acf": none when there is no such
// file, else the parsed "AppState" block with its own pairs (its inner blocks
// come back empty). `text`, when given, receives the file's text.
std::expected<std::optional<vdf::Node>, ManifestError> read_app_manifest(const std::filesystem::path& library,
                                                                          std::uint32_t app_id,
                                                                          std::string* text = nullptr);

// The manifest file's path as the scan forms it.
std::filesystem::path app_manifest_path(const std::filesystem::path& library, std::uint32_t app_id);

// ---- the client's registry file ----

// A value of a key of registry.vdf, e.g. key "HKCU/Software/Valve/Steam",
// name "RunningAppID". Key parts and names match ASCII case-insensitively.
// None when Steam is not found, the file is missing or malformed, or the
// value is absent or is itself a key.
std::optional<std::string> registry_value(std::string_view key_path, std::string_view name);

// A value read as a DWORD: decimal digits that fit 32 bits, nothing else.
std::optional<std::uint32_t> registry_dword(std::string_view key_path, std::string_view name);

// Convenience readers of the values the program uses.
std::optional<std::uint32_t> registry_running_app_id();  // HKCU/Software/Valve/Steam RunningAppID
std::optional<std::uint32_t> registry_active_pid();      // HKCU/Software/Valve/Steam/ActiveProcess pid
std::optional<std::string> registry_language();          // HKCU/Software/Valve/Steam language
std::optional<std::string> registry_steam_path();        // HKCU/Software/Valve/Steam SteamPath

// Parses text as an unsigned decimal number (digits only, no sign, no spaces).
std::optional<std::uint64_t> parse_u64(std::string_view s);
// Parses text as a signed decimal number: an optional "+" or "-", then digits.
std::optional<std::int64_t> parse_i64(std::string_view s);

}  // namespace qm::steam_local
