#pragma once
// The failure of a launcher operation that reaches the Steam client.
#include <string_view>
#include <system_error>

namespace qm::steam_cdp {

struct SteamCdpError {
  enum class Kind {
    NotInstalled,  // "steam_not_installed": no Steam installation was found
    DirectOff,     // "steam_direct_off": direct updates are turned off
    NotConnected,  // "steam_not_connected": the debugging endpoint could not be reached
    StoreMissing,  // "steam_store_missing": the downloads store was not found
    Script,        // "steam_script_error": the expression failed or answered in an unexpected form
    Io,            // "steam_io_error": a file or process operation failed
  };
  Kind kind;
  std::error_code io{};  // the operating system's error, for Io only; never shown to the page

  static SteamCdpError not_installed() { return {Kind::NotInstalled, {}}; }
  static SteamCdpError io_error(std::error_code ec) { return {Kind::Io, ec}; }
};

// The code text the page receives.
std::string_view code(const SteamCdpError& e);

// True for the failures that are recorded in the error log (StoreMissing,
// Script and Io) when a command turns them into their code.
bool is_logged(const SteamCdpError& e);

}  // namespace qm::steam_cdp
