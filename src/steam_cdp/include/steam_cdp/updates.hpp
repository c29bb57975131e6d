#pragma once
// Starting and pausing game updates in the Steam client's download queue,
// through the client's own SteamClient.Downloads functions.
#include <cstdint>
#include <span>
#include <string>

#include "core/error.hpp"
#include "steam_cdp/devtools.hpp"
#include "steam_cdp/error.hpp"

namespace qm::steam_cdp {

// "for (const id of [570,730]) SteamClient.Downloads.ResumeAppUpdate(id, clientId); return true;"
// with the ids in order, duplicates kept ("[]" for none).
std::string resume_body(std::span<const std::uint32_t> app_ids);

// "SteamClient.Downloads.PauseAppUpdate(570, clientId); return true;"
std::string pause_body(std::uint32_t app_id);

// Runs the body as a store expression; the value is not looked at beyond the
// missing-store check.
Status<SteamCdpError> resume_updates(std::span<const std::uint32_t> app_ids, const Limits& limits = {});
Status<SteamCdpError> pause_update(std::uint32_t app_id, const Limits& limits = {});

}  // namespace qm::steam_cdp
