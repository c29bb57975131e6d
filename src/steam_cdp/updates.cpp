/*
 * Builds small script bodies that resume or pause app updates and runs them against the client's
 * downloads store.
 */
#include "steam_cdp/updates.hpp"

#include <fmt/format.h>

namespace qm::steam_cdp {

namespace {

Status<SteamCdpError> run_store_body(const std::string& body, const Limits& limits) {
  auto value = evaluate(store_expression(body), limits);
  if (!value) return std::unexpected(value.error());
  // Only the missing-store marker matters here; the script's own "return true" is dropped.
  if (auto checked = reject_missing_store(std::move(*value)); !checked) return std::unexpected(checked.error());
  return {};
}

}  // namespace

std::string resume_body(std::span<const std::uint32_t> app_ids) {
  // The ids are formatted from integers, so only digits and commas enter the script. An empty span
  // loops over [] and still reports a missing store.
  return fmt::format("for (const id of [{}]) SteamClient.Downloads.ResumeAppUpdate(id, clientId); return true;",
                     fmt::join(app_ids, ","));
}

std::string pause_body(std::uint32_t app_id) {
  return fmt::format("SteamClient.Downloads.PauseAppUpdate({}, clientId); return true;", app_id);
}

Status<SteamCdpError> resume_updates(std::span<const std::uint32_t> app_ids, const Limits& limits) {
  return run_store_body(resume_body(app_ids), limits);
}

Status<SteamCdpError> pause_update(std::uint32_t app_id, const Limits& limits) {
  return run_store_body(pause_body(app_id), limits);
}

}  // namespace qm::steam_cdp
