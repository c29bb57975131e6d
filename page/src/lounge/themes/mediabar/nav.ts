// Where the media bar's focus is and how the Lounge actions move it: the
// current category, the focus remembered per category, the open genre folder
// with its own focus, and the game whose options panel is open.
import type { LoungeAction, LoungeGame, SoundName } from "../../types";
import { START_CATEGORY, type Category, type CategoryKey, type Folder } from "./categories";

export interface NavState {
  category: CategoryKey;
  // Focus index per category (clamped to the list whenever it is read, so a
  // list that shrinks never leaves the focus outside it).
  focus: Partial<Record<CategoryKey, number>>;
  // Index of the open folder among the folders of "Genres", or null.
  folder: number | null;
  folderFocus: number;
  // App id of the game whose options panel is open, or null.
  panel: number | null;
}

export const INITIAL_NAV: NavState = { category: START_CATEGORY, focus: {}, folder: null, folderFocus: 0, panel: null };

export type Item = { kind: "game"; game: LoungeGame } | { kind: "folder"; folder: Folder };

export type NavEffect = "sort" | "menu";

export interface NavResult {
  state: NavState;
  sound?: SoundName;
  effect?: NavEffect;
}

// Index of the current category; a category that has gone (friends or genres
// emptied) falls back to the start category, then to the first.
export function categoryIndex(state: NavState, cats: readonly Category[]): number {
  const i = cats.findIndex((c) => c.key === state.category);
  if (i >= 0) return i;
  const start = cats.findIndex((c) => c.key === START_CATEGORY);
  return start >= 0 ? start : 0;
}

export function currentCategory(state: NavState, cats: readonly Category[]): Category | undefined {
  return cats[categoryIndex(state, cats)];
}

// The open folder, when the current category still has it.
export function openFolder(state: NavState, cats: readonly Category[]): Folder | null {
  if (state.folder === null) return null;
  return currentCategory(state, cats)?.folders?.[state.folder] ?? null;
}

// The entries of the vertical list: the open folder's games, the folders of
// "Genres", or the category's games.
// Lists are rebuilt only when their category's arrays change, so that moving
// the focus through thousands of games allocates nothing.
const itemCache = new WeakMap<readonly LoungeGame[] | readonly Folder[], Item[]>();
const NO_ITEMS: Item[] = [];

function gameItems(games: readonly LoungeGame[]): Item[] {
  let items = itemCache.get(games);
  if (!items) {
    items = games.map((game) => ({ kind: "game", game }));
    itemCache.set(games, items);
  }
  return items;
}

function folderItems(folders: readonly Folder[]): Item[] {
  let items = itemCache.get(folders);
  if (!items) {
    items = folders.map((folder) => ({ kind: "folder", folder }));
    itemCache.set(folders, items);
  }
  return items;
}

export function currentItems(state: NavState, cats: readonly Category[]): readonly Item[] {
  const folder = openFolder(state, cats);
  if (folder) return gameItems(folder.games);
  const cat = currentCategory(state, cats);
  if (!cat) return NO_ITEMS;
  return cat.folders ? folderItems(cat.folders) : gameItems(cat.games);
}

const clamp = (v: number, len: number) => Math.max(0, Math.min(len - 1, v));

// The focused index of the current list (0 for an empty list).
export function focusIndex(state: NavState, cats: readonly Category[]): number {
  const len = currentItems(state, cats).length;
  if (len === 0) return 0;
  const raw = openFolder(state, cats) ? state.folderFocus : (state.focus[currentCategory(state, cats)?.key ?? START_CATEGORY] ?? 0);
  return clamp(raw, len);
}

export function focusedItem(state: NavState, cats: readonly Category[]): Item | null {
  return currentItems(state, cats)[focusIndex(state, cats)] ?? null;
}

// The focused game; null on a folder or an empty list.
export function focusedGame(state: NavState, cats: readonly Category[]): LoungeGame | null {
  const item = focusedItem(state, cats);
  return item?.kind === "game" ? item.game : null;
}

function withFocus(state: NavState, cats: readonly Category[], index: number): NavState {
  if (openFolder(state, cats)) return { ...state, folderFocus: index };
  const key = currentCategory(state, cats)?.key ?? START_CATEGORY;
  return { ...state, focus: { ...state.focus, [key]: index } };
}

function moveFocus(state: NavState, cats: readonly Category[], delta: number): NavResult {
  const len = currentItems(state, cats).length;
  if (len === 0) return { state };
  const from = focusIndex(state, cats);
  const to = clamp(from + delta, len);
  if (to === from) return { state };
  return { state: withFocus(state, cats, to), sound: "move" };
}

// Changes category by one step, without wrapping; leaves any folder.
function changeCategory(state: NavState, cats: readonly Category[], delta: number): NavResult {
  const from = categoryIndex(state, cats);
  const to = from + delta;
  const next = cats[to];
  if (!next) return { state };
  return { state: { ...state, category: next.key, folder: null, folderFocus: 0 }, sound: "switch" };
}

const leaveFolder = (state: NavState): NavResult => ({ state: { ...state, folder: null, folderFocus: 0 }, sound: "back" });

// One action of the bar (the options panel, when open, takes the input itself).
export function navigate(state: NavState, action: LoungeAction, cats: readonly Category[]): NavResult {
  const inFolder = openFolder(state, cats) !== null;
  switch (action) {
    case "up":
      return moveFocus(state, cats, -1);
    case "down":
      return moveFocus(state, cats, 1);
    case "left":
      return inFolder ? leaveFolder(state) : changeCategory(state, cats, -1);
    case "right":
      return inFolder ? { state } : changeCategory(state, cats, 1);
    case "prevTab":
      return changeCategory(state, cats, -1);
    case "nextTab":
      return changeCategory(state, cats, 1);
    case "confirm":
    case "secondary": {
      const item = focusedItem(state, cats);
      if (!item) return { state };
      if (item.kind === "game") return { state: { ...state, panel: item.game.app_id }, sound: "open" };
      if (action === "secondary") return { state };
      return { state: { ...state, folder: focusIndex(state, cats), folderFocus: 0 }, sound: "open" };
    }
    case "back":
      return inFolder ? leaveFolder(state) : { state };
    case "sort":
      return { state, sound: "switch", effect: "sort" };
    case "menu":
      return { state, sound: "open", effect: "menu" };
  }
}

// The game of the open options panel, looked up in the current list.
export function panelGame(state: NavState, cats: readonly Category[]): LoungeGame | null {
  if (state.panel === null) return null;
  for (const item of currentItems(state, cats)) {
    if (item.kind === "game" && item.game.app_id === state.panel) return item.game;
  }
  return null;
}

export function closePanel(state: NavState): NavState {
  return state.panel === null ? state : { ...state, panel: null };
}

// Moves the options panel to the previous or next game of the current list
// (folders skipped, no wrap); the bar's focus follows.
export function stepPanel(state: NavState, cats: readonly Category[], delta: 1 | -1): NavResult {
  const items = currentItems(state, cats);
  const at = items.findIndex((it) => it.kind === "game" && it.game.app_id === state.panel);
  if (at < 0) return { state };
  for (let i = at + delta; i >= 0 && i < items.length; i += delta) {
    const item = items[i];
    if (item?.kind !== "game") continue;
    return { state: { ...withFocus(state, cats, i), panel: item.game.app_id }, sound: "move" };
  }
  return { state };
}

// Focuses a game of the current list by app id; unchanged when it is not there.
export function focusApp(state: NavState, cats: readonly Category[], appId: number): NavState {
  const i = currentItems(state, cats).findIndex((it) => it.kind === "game" && it.game.app_id === appId);
  if (i < 0 || i === focusIndex(state, cats)) return state;
  return withFocus(state, cats, i);
}
