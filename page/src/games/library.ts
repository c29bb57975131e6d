// The library list as the page shows it: Steam games joined with the install
// scan, then Battle.net games under their negative ids; the values derived
// from the store metadata; the category, genre and sort tables; filters,
// sorts and menu counts.
import type { BattlenetGame, InstalledGame, LibraryResult } from "../api/types";
import type { ArtDescriptor } from "./art";
import { battlenetGameId } from "../api/battlenetId";
import type { PriceFields } from "./format";

export interface LibraryEntry {
  app_id: number;
  name: string;
  playtime_minutes: number;
  icon_url: string | null;
  fetched_at: number;
  last_played: number | null;
  installed: boolean;
  size_bytes: number | null;
  bnet?: BattlenetGame;
}

// A row of `app_metadata_get`'s `entries`.
export interface MetadataEntry extends PriceFields, ArtDescriptor {
  app_id: number;
  is_multiplayer: boolean | null;
  category_ids: string | null;
  tag_ids: string | null;
}

export interface MetadataBundle {
  entries: MetadataEntry[];
  needs_fetch: number[];
}

export type MultiplayerStatus = "multiplayer" | "single_player" | "unknown";

export function buildLibraryList(
  library: LibraryResult | undefined,
  installed: readonly InstalledGame[] | undefined,
  battlenet: readonly BattlenetGame[] | undefined,
): LibraryEntry[] {
  const scan = new Map<number, InstalledGame>();
  for (const g of installed ?? []) scan.set(g.app_id, g);
  const out: LibraryEntry[] = [];
  for (const g of library?.games ?? []) {
    const s = scan.get(g.app_id);
    const full = s?.fully_installed === true;
    const lastPlayed = Math.max(g.last_played ?? 0, s?.last_played ?? 0);
    out.push({
      app_id: g.app_id,
      name: g.name,
      playtime_minutes: g.playtime_minutes,
      icon_url: g.icon_url,
      fetched_at: library?.fetched_at ?? 0,
      last_played: lastPlayed > 0 ? lastPlayed : null,
      installed: full,
      size_bytes: full ? (s?.size_bytes ?? null) : null,
    });
  }
  for (const b of battlenet ?? []) {
    out.push({
      app_id: battlenetGameId(b.uid),
      name: b.name,
      playtime_minutes: 0,
      icon_url: null,
      fetched_at: 0,
      last_played: b.last_played,
      installed: true,
      size_bytes: null,
      bnet: b,
    });
  }
  return out;
}

export function displayName(appId: number, name: string | null | undefined): string {
  return name ? name : `App ${appId}`;
}

// A JSON text of a number array; anything else counts as an empty list and
// elements that are not numbers are dropped.
export function parseIdList(text: string | null | undefined): number[] {
  if (!text) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter((v): v is number => typeof v === "number" && Number.isFinite(v));
}

export function multiplayerStatus(entry: LibraryEntry, meta: MetadataEntry | undefined): MultiplayerStatus {
  if (entry.bnet) return entry.bnet.multiplayer ? "multiplayer" : "single_player";
  if (!meta || meta.is_multiplayer == null) return "unknown";
  return meta.is_multiplayer ? "multiplayer" : "single_player";
}

export function pendingUpdate(entry: LibraryEntry, scan: InstalledGame | undefined): boolean {
  if (entry.bnet) return entry.bnet.update_pending;
  return !!scan && scan.fully_installed && (scan.state_flags & 2) !== 0;
}

export function artDescriptor(entry: LibraryEntry, meta: MetadataEntry | undefined): ArtDescriptor | null {
  if (entry.bnet) return battlenetArt(entry.bnet.cover_url);
  return metadataArt(meta);
}

// The art of a Battle.net game: its cover, no header.
export function battlenetArt(coverUrl: string | null): ArtDescriptor {
  return { cover_url: coverUrl, header_url: null };
}

// The art of a Steam game: its store metadata's pictures, or none.
export function metadataArt(meta: MetadataEntry | undefined): ArtDescriptor | null {
  return meta ? { cover_url: meta.cover_url, header_url: meta.header_url, hero_url: meta.hero_url } : null;
}

// ---- tables ------------------------------------------------------------------

export interface Option {
  id: number;
  label: string;
}

export const CATEGORY_GROUPS: { label: string; options: Option[] }[] = [
  {
    label: "Players",
    options: [
      { id: 2, label: "Single-player" },
      { id: 1, label: "Multi-player" },
      { id: 9, label: "Co-op" },
      { id: 38, label: "Online co-op" },
      { id: 39, label: "Split-screen co-op" },
      { id: 48, label: "LAN co-op" },
      { id: 49, label: "PvP" },
      { id: 36, label: "Online PvP" },
      { id: 37, label: "Split-screen PvP" },
      { id: 24, label: "Shared/split screen" },
      { id: 27, label: "Cross-platform multiplayer" },
      { id: 20, label: "MMO" },
    ],
  },
  {
    label: "Features",
    options: [
      { id: 44, label: "Remote Play Together" },
      { id: 62, label: "Family Sharing" },
      { id: 22, label: "Steam Achievements" },
      { id: 23, label: "Steam Cloud" },
      { id: 30, label: "Steam Workshop" },
      { id: 31, label: "VR support" },
    ],
  },
  {
    label: "Controller",
    options: [
      { id: 28, label: "Full controller support" },
      { id: 18, label: "Partial controller support" },
    ],
  },
];

export const GENRES: Option[] = [
  { id: 19, label: "Action" },
  { id: 21, label: "Adventure" },
  { id: 122, label: "RPG" },
  { id: 9, label: "Strategy" },
  { id: 599, label: "Simulation" },
  { id: 1774, label: "Shooter" },
  { id: 699, label: "Racing" },
  { id: 701, label: "Sports" },
  { id: 1743, label: "Fighting" },
  { id: 1625, label: "Platformer" },
  { id: 1664, label: "Puzzle" },
  { id: 1667, label: "Horror" },
  { id: 1662, label: "Survival" },
  { id: 128, label: "Massively Multiplayer" },
  { id: 597, label: "Casual" },
  { id: 492, label: "Indie" },
  { id: 113, label: "Free to Play" },
  { id: 493, label: "Early Access" },
];

export const GENRE_IDS = new Set(GENRES.map((g) => g.id));

export type SortKey = "name" | "last_played" | "playtime";

export const SORT_OPTIONS: { key: SortKey; label: string }[] = [
  { key: "name", label: "Name" },
  { key: "last_played", label: "Last played" },
  { key: "playtime", label: "Playtime" },
];

export function sortLabel(key: string | undefined): string {
  return SORT_OPTIONS.find((o) => o.key === key)?.label ?? "Name";
}

// ---- games as the library tab works with them -------------------------------

export interface LibraryGame {
  entry: LibraryEntry;
  multiplayer: MultiplayerStatus;
  pendingUpdate: boolean;
  art: ArtDescriptor | null;
  categoryIds: number[];
  tagIds: number[];
  // Lower-cased name for the search.
  searchName: string;
  // Position in the name order, for sorting without comparing texts again.
  nameRank: number;
}

// Case-, accent- and digit-run-aware order of names (Game 2 before Game 10).
export const nameCollator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });

const unique = (ids: number[]) => (ids.length < 2 ? ids : [...new Set(ids)]);

const isDigit = (c: number) => c >= 48 && c <= 57;

// The longest a digit run is padded to; a longer run keeps its length and so
// still sorts after every shorter one.
const MAX_PAD = 12;

// The cheap key of each name: lower case, every digit run padded with zeros
// to the length of the longest run among them (at most MAX_PAD), so that
// runs compare by value as text. Most names hold no digit and are their own
// key.
function cheapKeys(names: readonly string[]): string[] {
  const lower = names.map((n) => n.toLowerCase());
  let width = 0;
  for (const n of lower) {
    for (let i = 0, run = 0; i <= n.length; i++) {
      if (i < n.length && isDigit(n.charCodeAt(i))) run++;
      else {
        if (run > width) width = run;
        run = 0;
      }
    }
  }
  if (width < 2) return lower;
  const zeros = "0".repeat(Math.min(width, MAX_PAD));
  return lower.map((n) => {
    let out = "";
    let from = 0;
    for (let i = 0; i < n.length; ) {
      if (!isDigit(n.charCodeAt(i))) {
        i++;
        continue;
      }
      let end = i + 1;
      while (end < n.length && isDigit(n.charCodeAt(end))) end++;
      out += n.slice(from, i) + zeros.slice(end - i) + n.slice(i, end);
      from = i = end;
    }
    return from === 0 ? n : out + n.slice(from);
  });
}

// Where each entry of `list` stands in name order: the stable order of
// `nameCollator`, ties kept in the list's order. Sorting thousands of names
// with the collator alone is most of a large library's first render, so the
// entries are first put in the order of a cheap key (`cheapKeys`) by the
// engine's own string sort; the collator's sort, which alone decides the
// result, then finds the list almost in order and has little to do. Kept
// per list, and for the last names seen: a list built again with the same
// names in the same order (another part of it answered) sorts nothing again
// either.
const nameOrders = new WeakMap<readonly LibraryEntry[], Uint32Array>();
let lastNames: { names: string[]; order: Uint32Array } | null = null;

export function nameOrder(list: readonly LibraryEntry[]): Uint32Array {
  const kept = nameOrders.get(list);
  if (kept) return kept;
  const names = list.map((e) => e.name);
  if (lastNames && lastNames.names.length === names.length && lastNames.names.every((n, i) => n === names[i])) {
    nameOrders.set(list, lastNames.order);
    return lastNames.order;
  }
  const keys = cheapKeys(names).map((k, i) => `${k}\u0000${i}`);
  keys.sort();
  const order = keys.map((k) => Number(k.slice(k.lastIndexOf("\u0000") + 1)));
  order.sort((a, b) => nameCollator.compare(names[a] ?? "", names[b] ?? "") || a - b);
  const out = Uint32Array.from(order);
  nameOrders.set(list, out);
  lastNames = { names, order: out };
  return out;
}

// The games of the list in name order, with their derived values.
export function deriveGames(
  list: readonly LibraryEntry[],
  metadata: ReadonlyMap<number, MetadataEntry>,
  installed: readonly InstalledGame[] | undefined,
): LibraryGame[] {
  const scan = new Map<number, InstalledGame>();
  for (const g of installed ?? []) scan.set(g.app_id, g);
  // Kept in name order, so that filtering keeps it and the other sorts only
  // need a stable sort by their own key.
  return Array.from(nameOrder(list), (at, rank): LibraryGame => {
    const entry = list[at] as LibraryEntry;
    const meta = entry.bnet ? undefined : metadata.get(entry.app_id);
    return {
      entry,
      multiplayer: multiplayerStatus(entry, meta),
      pendingUpdate: pendingUpdate(entry, entry.bnet ? undefined : scan.get(entry.app_id)),
      art: artDescriptor(entry, meta),
      categoryIds: unique(parseIdList(meta?.category_ids)),
      tagIds: unique(parseIdList(meta?.tag_ids)),
      searchName: entry.name.toLowerCase(),
      nameRank: rank,
    };
  });
}

export interface LibraryFilter {
  installed: "all" | "installed" | "not_installed";
  search: string;
  mode: "all" | "multiplayer";
  categories: readonly number[];
  genres: readonly number[];
  tags: readonly number[];
}

const containsAll = (have: readonly number[], want: readonly number[]) => want.every((id) => have.includes(id));

export function filterGames(games: readonly LibraryGame[], f: LibraryFilter): LibraryGame[] {
  const term = f.search.trim().toLowerCase();
  return games.filter((g) => {
    if (f.installed === "installed" && !g.entry.installed) return false;
    if (f.installed === "not_installed" && g.entry.installed) return false;
    if (term && !g.searchName.includes(term)) return false;
    if (f.mode === "multiplayer" && g.multiplayer !== "multiplayer") return false;
    if (f.categories.length > 0 && !containsAll(g.categoryIds, f.categories)) return false;
    if (f.genres.length > 0 && !f.genres.some((id) => g.tagIds.includes(id))) return false;
    if (f.tags.length > 0 && !containsAll(g.tagIds, f.tags)) return false;
    return true;
  });
}

// The search's results over one list (already filtered otherwise and sorted),
// kept per term while that list stays the same: a term typed again (after a
// backspace) is answered at once, and a longer term searches only the
// results of the longest kept term it contains, since every name holding the
// longer term holds that one too. Results keep the list's order.
export class SearchResults {
  readonly #games: readonly LibraryGame[];
  readonly #kept = new Map<string, readonly LibraryGame[]>();
  static readonly KEPT = 64;

  constructor(games: readonly LibraryGame[]) {
    this.#games = games;
  }

  of(search: string): readonly LibraryGame[] {
    const term = search.trim().toLowerCase();
    if (!term) return this.#games;
    const kept = this.#kept.get(term);
    if (kept) return kept;
    let from = this.#games;
    for (const [t, results] of this.#kept) if (results.length < from.length && term.includes(t)) from = results;
    const results = from.filter((g) => g.searchName.includes(term));
    if (this.#kept.size >= SearchResults.KEPT) {
      const oldest = this.#kept.keys().next();
      if (!oldest.done) this.#kept.delete(oldest.value);
    }
    this.#kept.set(term, results);
    return results;
  }
}

const inNameOrder = (games: readonly LibraryGame[]) => {
  for (let i = 1; i < games.length; i++) if ((games[i - 1]?.nameRank ?? 0) > (games[i]?.nameRank ?? 0)) return false;
  return true;
};

// A sorted copy; ties and an unknown sort key go by name.
export function sortGames(games: readonly LibraryGame[], sort: string): LibraryGame[] {
  const out = games.slice();
  // Filtered lists of `deriveGames` are in name order already.
  if (!inNameOrder(out)) out.sort((a, b) => a.nameRank - b.nameRank);
  if (sort === "last_played") out.sort((a, b) => (b.entry.last_played ?? 0) - (a.entry.last_played ?? 0));
  else if (sort === "playtime") out.sort((a, b) => b.entry.playtime_minutes - a.entry.playtime_minutes);
  return out;
}

export interface MenuCounts {
  categories: Map<number, number>;
  tags: Map<number, number>;
}

// Counts ids (each game's list holds an id once): small whole ids in an
// array, the rest in a map.
function countIds(lists: readonly (readonly number[])[]): Map<number, number> {
  const small = new Uint32Array(1 << 16);
  const other = new Map<number, number>();
  for (const list of lists) {
    for (let j = 0; j < list.length; j++) {
      const id = list[j] ?? -1;
      if (id >= 0 && id < 65536 && (id | 0) === id) small[id] = (small[id] ?? 0) + 1;
      else other.set(id, (other.get(id) ?? 0) + 1);
    }
  }
  for (let id = 0; id < 65536; id++) {
    const n = small[id] ?? 0;
    if (n) other.set(id, n);
  }
  return other;
}

// How many games of the whole list carry each category and tag id.
export function menuCounts(games: readonly LibraryGame[]): MenuCounts {
  return {
    categories: countIds(games.map((g) => g.categoryIds)),
    tags: countIds(games.map((g) => g.tagIds)),
  };
}

// The free tag list: named, counted tags that are not genres, by count, then name.
export function tagOptions(
  counts: ReadonlyMap<number, number>,
  names: ReadonlyMap<number, string>,
  search: string,
): { id: number; label: string; count: number }[] {
  const term = search.trim().toLowerCase();
  const out: { id: number; label: string; count: number }[] = [];
  for (const [id, count] of counts) {
    if (count <= 0 || GENRE_IDS.has(id)) continue;
    const label = names.get(id);
    if (label === undefined) continue;
    if (term && !label.toLowerCase().includes(term)) continue;
    out.push({ id, label, count });
  }
  out.sort((a, b) => b.count - a.count || a.label.localeCompare(b.label));
  return out;
}
