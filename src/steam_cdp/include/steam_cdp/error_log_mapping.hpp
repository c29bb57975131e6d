#pragma once
// How a launcher command turns a SteamCdpError into its answer.
#include <string_view>

#include "steam_cdp/error.hpp"

namespace qm::steam_cdp {

// The code text the command rejects with. StoreMissing, Script and Io are
// first recorded in the error log as "steam_cdp_error" under the module
// "steam_cdp" (one record, the variant itself is not written); the other
// variants are answered without a record.
std::string_view error_code(const SteamCdpError& e);

}  // namespace qm::steam_cdp
