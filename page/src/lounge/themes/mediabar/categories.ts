// The media bar's categories, built from the Lounge's pivots: recent,
// installed, all, friends (when that pivot exists) and genres (the genre
// pivots as folders, when there are any).
import type { LoungeGame, Pivot } from "../../types";

export type CategoryKey = "recent" | "installed" | "all" | "friends" | "genres";

// A genre folder inside "Genres".
export interface Folder {
  key: string;
  label: string;
  games: LoungeGame[];
}

export interface Category {
  key: CategoryKey;
  label: string;
  // Games of the category; empty for "Genres", which holds folders.
  games: LoungeGame[];
  // The folders of "Genres"; null for the other categories.
  folders: Folder[] | null;
}

// The category the bar starts on ("Installed").
export const START_CATEGORY: CategoryKey = "installed";

export function buildCategories(pivots: readonly Pivot[]): Category[] {
  const byKey = new Map(pivots.map((p) => [p.key, p]));
  const games = (key: string) => byKey.get(key)?.games ?? [];
  const out: Category[] = [
    { key: "recent", label: "Recently played", games: games("recent"), folders: null },
    { key: "installed", label: "Installed", games: games("installed"), folders: null },
    { key: "all", label: "All games", games: games("all"), folders: null },
  ];
  const friends = byKey.get("friends");
  if (friends) out.push({ key: "friends", label: "Friends are playing", games: friends.games, folders: null });
  const genres = pivots.filter((p) => p.key.startsWith("genre:"));
  if (genres.length > 0) {
    out.push({
      key: "genres",
      label: "Genres",
      games: [],
      folders: genres.map((p) => ({ key: p.key, label: p.label, games: p.games })),
    });
  }
  return out;
}
