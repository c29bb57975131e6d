import type { BattlenetGame, InstalledGame } from "../api/types";

// Bit of Steam's app state flags meaning an update is required.
const STATE_UPDATE_REQUIRED = 2;

// The number of games waiting for an update: fully installed Steam games with
// the update-required flag, and Battle.net games with an update pending.
export function pendingUpdateCount(
  installed: readonly InstalledGame[] | undefined,
  battlenet: readonly BattlenetGame[] | undefined,
): number {
  const steam = (installed ?? []).filter(
    (g) => g.fully_installed && (g.state_flags & STATE_UPDATE_REQUIRED) !== 0,
  ).length;
  const bnet = (battlenet ?? []).filter((g) => g.update_pending).length;
  return steam + bnet;
}
