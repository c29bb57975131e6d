/*
 * Maps each failure kind to the fixed code text for the page and decides which kinds are worth a
 * log record.
 */
#include "steam_cdp/error.hpp"

namespace qm::steam_cdp {

std::string_view code(const SteamCdpError& e) {
  // Without a default label, compilers can warn when a new kind has no case; the return below
  // covers values outside the enumerators.
  switch (e.kind) {
    case SteamCdpError::Kind::NotInstalled: return "steam_not_installed";
    case SteamCdpError::Kind::DirectOff: return "steam_direct_off";
    case SteamCdpError::Kind::NotConnected: return "steam_not_connected";
    case SteamCdpError::Kind::StoreMissing: return "steam_store_missing";
    case SteamCdpError::Kind::Script: return "steam_script_error";
    case SteamCdpError::Kind::Io: return "steam_io_error";
  }
  return "steam_io_error";
}

bool is_logged(const SteamCdpError& e) {
  return e.kind == SteamCdpError::Kind::StoreMissing || e.kind == SteamCdpError::Kind::Script ||
         e.kind == SteamCdpError::Kind::Io;
}

}  // namespace qm::steam_cdp
