/*
 * Logs the failure if its kind calls for it, then returns its code text.
 */
#include "steam_cdp/error_log_mapping.hpp"

#include "error_log/error_log.hpp"

namespace qm::steam_cdp {

std::string_view error_code(const SteamCdpError& e) {
  if (is_logged(e)) error_log::record("steam_cdp_error", "steam_cdp");
  return code(e);
}

}  // namespace qm::steam_cdp
