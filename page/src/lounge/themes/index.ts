// The Lounge's themes: the catalogue shown in the menu and the settings, and
// the loader of each theme's module (loaded when first shown).
import type { ThemeDefinition } from "../types";

export type ThemeKey = "grid" | "mediabar" | "shelf" | "bookshelf";

export interface ThemeInfo {
  key: ThemeKey;
  label: string;
  description: string;
}

export const THEMES: readonly ThemeInfo[] = [
  { key: "grid", label: "Grid", description: "Large cover grid with category tabs" },
  { key: "mediabar", label: "Media bar", description: "Inspired by the PS3: a category bar with game lists" },
  { key: "shelf", label: "Game shelf", description: "Game cases on store shelves" },
  { key: "bookshelf", label: "Bookshelf", description: "Game spines on wooden bookshelves" },
];

export const DEFAULT_THEME: ThemeKey = "grid";

type Loader = () => Promise<{ default: ThemeDefinition }>;

// One line per theme module.
const LOADERS: Partial<Record<ThemeKey, Loader>> = {
  grid: () => import("./grid"),
  mediabar: () => import("./mediabar"),
  shelf: () => import("./shelf"),
  bookshelf: () => import("./bookshelf"),
};

// The theme a setting value names; anything unknown is the grid.
export function themeKey(value: string | null | undefined): ThemeKey {
  return THEMES.find((t) => t.key === value)?.key ?? DEFAULT_THEME;
}

export function themeInfo(value: string | null | undefined): ThemeInfo {
  const key = themeKey(value);
  return THEMES.find((t) => t.key === key) as ThemeInfo;
}

// The theme after `value` in the catalogue's order, back to the first after
// the last.
export function nextTheme(value: string | null | undefined): ThemeKey {
  const i = THEMES.findIndex((t) => t.key === themeKey(value));
  return (THEMES[(i + 1) % THEMES.length] as ThemeInfo).key;
}

const loaded = new Map<ThemeKey, Promise<ThemeDefinition>>();

// The theme's definition; a theme without a module shows the grid.
export function loadTheme(value: string | null | undefined): Promise<ThemeDefinition> {
  const wanted = themeKey(value);
  const key = LOADERS[wanted] ? wanted : DEFAULT_THEME;
  let promise = loaded.get(key);
  if (!promise) {
    const loader = LOADERS[key];
    promise = loader
      ? loader().then((m) => m.default)
      : Promise.reject(new Error(`no module for the theme "${key}"`));
    // A failed load may be tried again.
    promise.catch(() => loaded.delete(key));
    loaded.set(key, promise);
  }
  return promise;
}
