// The one highlight sticker a game case wears, and the staff picks.
import type { LoungeGame } from "../../types";

export type Highlight = "update" | "new" | "staff";

// A game counts as new for 14 days after it was first seen.
export const NEW_RELEASE_SECS = 336 * 3600;
export const STAFF_PICKS = 10;

// The 10 games with the most playtime among those with any, in the order of
// the list on equal playtime.
export function staffPicks(all: readonly LoungeGame[]): Set<number> {
  const played = all
    .map((g, i) => ({ id: g.app_id, minutes: g.playtime_minutes, i }))
    .filter((g) => g.minutes > 0)
    .sort((a, b) => b.minutes - a.minutes || a.i - b.i);
  return new Set(played.slice(0, STAFF_PICKS).map((g) => g.id));
}

export interface HighlightFacts {
  pending: boolean;
  // When the game was first seen (Unix seconds), if known.
  firstSeen: number | undefined;
  // When the view opened (Unix seconds).
  openedAt: number;
  staffPick: boolean;
}

// An update first, then a new release, then a staff pick.
export function highlightOf(f: HighlightFacts): Highlight | null {
  if (f.pending) return "update";
  if (f.firstSeen !== undefined && f.openedAt - f.firstSeen < NEW_RELEASE_SECS) return "new";
  if (f.staffPick) return "staff";
  return null;
}

// The first-seen answer as a map from app id to Unix seconds; anything
// malformed is left out.
export function firstSeenMap(answer: unknown): Map<number, number> {
  const out = new Map<number, number>();
  if (!Array.isArray(answer)) return out;
  for (const row of answer as unknown[]) {
    if (typeof row !== "object" || row === null) continue;
    const { app_id, first_seen } = row as { app_id?: unknown; first_seen?: unknown };
    if (typeof app_id === "number" && typeof first_seen === "number") out.set(app_id, first_seen);
  }
  return out;
}
