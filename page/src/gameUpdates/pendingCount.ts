import type { BattlenetGame, InstalledGame } from "../api/types";

// Bit of Steam's app state flags: an update is required.
const UPDATE_REQUIRED = 2;

// A scanned Steam game waiting for an update: fully installed, with the
// update-required flag.
export const steamWaiting = (g: InstalledGame) => g.fully_installed && (g.state_flags & UPDATE_REQUIRED) !== 0;

// The number of entries of the update list (the frame's Updates button and
// the Lounge menu show it), without building them. Its own small module, so
// the frame's button does not bring the update list's code into the first
// script.
export function pendingUpdateCount(
  installed: readonly InstalledGame[] | undefined,
  battlenet: readonly BattlenetGame[] | undefined,
): number {
  return (installed ?? []).filter(steamWaiting).length + (battlenet ?? []).filter((g) => g.update_pending).length;
}
