// @vitest-environment node
// One search keystroke over a very large library (filter and sort of 20,000
// games), and the menu counts. Run with `npm run bench`.
import { bench, describe } from "vitest";
import type { InstalledGame, LibraryResult } from "../api/types";
import { buildLibraryList, deriveGames, filterGames, menuCounts, sortGames, type MetadataEntry } from "./library";

const N = 20_000;
const words = ["Star", "Dark", "Iron", "Lost", "Neon", "Sky", "Deep", "Wild", "Red", "Ghost", "Royal", "Storm"];
const nouns = ["Quest", "Forge", "Tales", "Drift", "Siege", "Harbor", "Legends", "Frontier", "Arena", "Odyssey"];

let seed = 7;
const rand = (n: number) => {
  seed = (seed * 1103515245 + 12345) % 2 ** 31;
  return seed % n;
};

const library: LibraryResult = {
  fetched_at: 1,
  games: Array.from({ length: N }, (_, i) => ({
    app_id: i + 1,
    name: `${words[rand(words.length)]} ${nouns[rand(nouns.length)]} ${rand(40)}`,
    playtime_minutes: rand(5000),
    icon_url: null,
    last_played: rand(3) === 0 ? null : 1_700_000_000 + rand(10_000_000),
  })),
};
const installed: InstalledGame[] = library.games
  .filter((_, i) => i % 4 === 0)
  .map((g) => ({ app_id: g.app_id, name: g.name, size_bytes: 1e9, state_flags: 4, fully_installed: true }));
const metadata = new Map<number, MetadataEntry>(
  library.games.map((g) => [
    g.app_id,
    {
      app_id: g.app_id,
      is_multiplayer: rand(3) === 0 ? null : rand(2) === 0,
      category_ids: JSON.stringify(Array.from({ length: 8 }, () => [1, 2, 9, 22, 23, 28, 36, 38, 44, 62][rand(10)])),
      tag_ids: JSON.stringify(Array.from({ length: 15 }, () => [19, 21, 122, 492, 597, 1664, 1000 + rand(300)][rand(7)])),
      price_cents: 999,
      price_currency: "USD",
      discount_percent: 0,
      price_fetched_at: 1,
      cover_url: null,
      header_url: null,
      hero_url: null,
    },
  ]),
);
const games = deriveGames(buildLibraryList(library, installed, []), metadata, installed);

// The view keeps the menu counts for as long as the library data stays the
// same (they count the whole list, before any filter), so a keystroke pays
// for the filter and the sort; the counts are paid when the data changes.
describe("one search keystroke over 20,000 games", () => {
  const base = { installed: "all", mode: "all", categories: [9], genres: [19, 122], tags: [] } as const;
  let i = 0;
  const terms = ["s", "st", "sta", "star", "star ", "star q"];
  for (const sort of ["name", "last_played", "playtime"]) {
    bench(`filter (search, a category, two genres) + sort by ${sort}`, () => {
      const search = terms[i++ % terms.length] ?? "";
      sortGames(filterGames(games, { ...base, search }), sort);
    });
  }
  bench("filter (search only) + sort by name", () => {
    const search = terms[i++ % terms.length] ?? "";
    sortGames(filterGames(games, { installed: "all", mode: "all", categories: [], genres: [], tags: [], search }), "name");
  });
  // The floor: the least a keystroke can do, a lower-case substring test of
  // each name, kept in the library's order (names pre-lowered, as an index
  // would hold them).
  const lowered = games.map((g) => g.entry.name.toLowerCase());
  bench("floor: substring test of each name, no sort", () => {
    const search = terms[i++ % terms.length] ?? "";
    const out: number[] = [];
    lowered.forEach((name, k) => {
      if (name.includes(search)) out.push(k);
    });
  });
});

describe("when the library data changes", () => {
  bench("menu counts of 20,000 games", () => {
    menuCounts(games);
  });
  bench("menu counts + filter + sort by playtime", () => {
    menuCounts(games);
    sortGames(filterGames(games, { installed: "all", mode: "all", categories: [9], genres: [19, 122], tags: [], search: "st" }), "playtime");
  });
});
