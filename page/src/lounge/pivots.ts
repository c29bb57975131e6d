// The Lounge's categories of games and its sort order.
import { deriveGames, GENRES, sortGames, type LibraryEntry, type MetadataEntry } from "../games/library";
import type { Pivot } from "./types";

export const LOUNGE_SORTS = ["name", "last_played", "playtime"] as const;

// The sort after `sort`: name, last played, playtime, back to name; anything
// unknown goes to name.
export function nextSort(sort: string): string {
  const i = (LOUNGE_SORTS as readonly string[]).indexOf(sort);
  if (i < 0) return "name";
  return LOUNGE_SORTS[(i + 1) % LOUNGE_SORTS.length] as string;
}

export const RECENT_LIMIT = 30;

export interface PivotInputs {
  list: readonly LibraryEntry[];
  sort: string;
  metadata: ReadonlyMap<number, MetadataEntry>;
  // App ids of the friends-playing result, in its order.
  friendsPlaying: readonly number[];
}

// Installed, recently played, friends are playing (when any), all games, then
// one category per genre that holds games.
export function buildPivots({ list, sort, metadata, friendsPlaying }: PivotInputs): Pivot[] {
  const derived = deriveGames(list, metadata, undefined);
  const sorted = sortGames(derived, sort);
  const all = sorted.map((g) => g.entry);
  const pivots: Pivot[] = [{ key: "installed", label: "Installed", games: all.filter((g) => g.installed) }];

  const recent = sortGames(
    derived.filter((g) => g.entry.last_played != null && g.entry.last_played > 0),
    "last_played",
  );
  pivots.push({ key: "recent", label: "Recently played", games: recent.slice(0, RECENT_LIMIT).map((g) => g.entry) });

  const owned = new Map<number, LibraryEntry>();
  for (const g of list) if (!g.bnet) owned.set(g.app_id, g);
  const seen = new Set<number>();
  const friends: LibraryEntry[] = [];
  for (const id of friendsPlaying) {
    const entry = owned.get(id);
    if (entry && !seen.has(id)) {
      seen.add(id);
      friends.push(entry);
    }
  }
  if (friends.length > 0) pivots.push({ key: "friends", label: "Friends are playing", games: friends });

  pivots.push({ key: "all", label: "All games", games: all });

  for (const genre of GENRES) {
    const games = sorted.filter((g) => g.tagIds.includes(genre.id)).map((g) => g.entry);
    if (games.length > 0) pivots.push({ key: `genre:${genre.id}`, label: genre.label, games });
  }
  return pivots;
}
