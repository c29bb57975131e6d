import { describe, expect, it } from "vitest";
import type { BattlenetGame, InstalledGame, LibraryResult } from "../api/types";
import { battlenetGameId } from "../api/battlenetId";
import {
  buildLibraryList,
  deriveGames,
  filterGames,
  menuCounts,
  nameCollator,
  nameOrder,
  parseIdList,
  SearchResults,
  sortGames,
  tagOptions,
  type LibraryFilter,
  type MetadataEntry,
} from "./library";

const library: LibraryResult = {
  fetched_at: 1000,
  games: [
    { app_id: 10, name: "Game 10", playtime_minutes: 30, icon_url: null, last_played: 500 },
    { app_id: 9, name: "Game 9", playtime_minutes: 30, icon_url: null, last_played: null },
    { app_id: 2, name: "game 2", playtime_minutes: 900, icon_url: null, last_played: 0 },
    { app_id: 3, name: "Éclair", playtime_minutes: 0, icon_url: null, last_played: 100 },
  ],
};
const scan: InstalledGame[] = [
  { app_id: 10, name: "Game 10", size_bytes: 5, state_flags: 6, fully_installed: true, last_played: 900 },
  { app_id: 9, name: "Game 9", size_bytes: 7, state_flags: 2, fully_installed: false, last_played: null },
  { app_id: 3, name: "Éclair", size_bytes: 9, state_flags: 4, fully_installed: true },
];
const bnet: BattlenetGame[] = [
  { uid: "pro", name: "Overseer", last_played: 700, cover_url: "c", multiplayer: true, update_pending: true },
];

const meta = (app_id: number, m: Partial<MetadataEntry>): MetadataEntry => ({
  app_id,
  is_multiplayer: null,
  category_ids: null,
  tag_ids: null,
  price_cents: null,
  price_currency: null,
  discount_percent: null,
  price_fetched_at: null,
  ...m,
});

describe("library list", () => {
  const list = buildLibraryList(library, scan, bnet);

  it("joins the install scan and appends Battle.net games under negative ids", () => {
    expect(list.map((e) => e.app_id)).toEqual([10, 9, 2, 3, battlenetGameId("pro")]);
    expect(list[0]).toMatchObject({ installed: true, size_bytes: 5, last_played: 900, fetched_at: 1000 });
    // Not fully installed: not installed, no size.
    expect(list[1]).toMatchObject({ installed: false, size_bytes: null, last_played: null });
    expect(list[2]).toMatchObject({ installed: false, last_played: null });
    expect(list[3]).toMatchObject({ installed: true, last_played: 100 });
    expect(list[4]).toMatchObject({ installed: true, playtime_minutes: 0, fetched_at: 0, size_bytes: null, last_played: 700 });
    expect(list[4]?.bnet?.uid).toBe("pro");
  });

  it("failed scans leave their part empty", () => {
    const only = buildLibraryList(library, undefined, undefined);
    expect(only).toHaveLength(4);
    expect(only.every((e) => !e.installed)).toBe(true);
  });

  it("derives multiplayer status, pending updates and art", () => {
    const games = deriveGames(
      list,
      new Map([
        [10, meta(10, { is_multiplayer: true, cover_url: "x" })],
        [9, meta(9, { is_multiplayer: false })],
      ]),
      scan,
    );
    // In name order: Éclair, game 2, Game 9, Game 10, Overseer.
    expect(games.map((g) => g.entry.app_id)).toEqual([3, 2, 9, 10, battlenetGameId("pro")]);
    expect(games.map((g) => g.multiplayer)).toEqual(["unknown", "unknown", "single_player", "multiplayer", "multiplayer"]);
    // Bit 2 counts only for a fully installed game.
    expect(games.map((g) => g.pendingUpdate)).toEqual([false, false, false, true, true]);
    expect(games[3]?.art).toEqual({ cover_url: "x", header_url: undefined, hero_url: undefined });
    expect(games[1]?.art).toBeNull();
    expect(games[4]?.art).toEqual({ cover_url: "c", header_url: null });
  });
});

describe("name order", () => {
  const entries = (names: string[]) =>
    buildLibraryList(
      { fetched_at: 1, games: names.map((name, i) => ({ app_id: i + 1, name, playtime_minutes: 0, icon_url: null, last_played: null })) },
      [],
      [],
    );
  // What the order must be: the collator's stable sort of the list as it came.
  const expected = (names: string[]) =>
    names.map((name, i) => ({ name, i })).sort((a, b) => nameCollator.compare(a.name, b.name) || a.i - b.i).map((x) => x.i);

  it.each<[string, string[]]>([
    ["digit runs by value", ["Game 10", "Game 9", "game 2", "Game 2", "Game 02", "Game 1000000000000000", "Game 999999999999"]],
    ["case, accents and ties in the list's order", ["Éclair", "eclair", "Eclair", "éclair", "Ecl", "ECLAIR"]],
    ["punctuation against spaces and digits", ["Half-Life 2", "Half Life", "Half-Life: Alyx", "Half:Life", "Half_Life", "Half.Life", "Half1", "Half'Life"]],
    ["other scripts and symbols", ["ゼルダ", "Zelda", "Ωmega", "omega", "™Game", "€uro", "Ärger", "Arger", "", " "]],
  ])("%s", (_, names) => expect([...nameOrder(entries(names))]).toEqual(expected(names)));

  it("holds for many generated names, and is kept for the same list", () => {
    let seed = 7;
    const rand = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
    const parts = ["Star", "star", "Été", "ete", "Quest", "-", ":", " ", "'", "2", "10", "007", "II", "Ω", "the", "The", "&", "."];
    const names = Array.from({ length: 3000 }, () => Array.from({ length: 1 + rand(5) }, () => parts[rand(parts.length)]).join(""));
    const list = entries(names);
    const order = nameOrder(list);
    expect([...order]).toEqual(expected(names));
    expect(nameOrder(list)).toBe(order);
    // A list built again with the same names takes the same order; one name
    // changed is sorted anew.
    expect(nameOrder(entries(names))).toBe(order);
    const renamed = [...names];
    renamed[0] = "zzz last";
    const again = nameOrder(entries(renamed));
    expect([...again]).toEqual(expected(renamed));
    expect(again).not.toBe(order);
  });
});

describe("id lists", () => {
  it.each([
    [null, []],
    ["", []],
    ["not json", []],
    ['{"a":1}', []],
    ["42", []],
    ["[1, 2, 3]", [1, 2, 3]],
    ['[1, "2", null, 3.5, true]', [1, 3.5]],
  ])("%j", (text, ids) => expect(parseIdList(text)).toEqual(ids));
});

describe("filters and sorts", () => {
  const list = buildLibraryList(library, scan, bnet);
  const games = deriveGames(
    list,
    new Map([
      [10, meta(10, { is_multiplayer: true, category_ids: "[1, 9, 38]", tag_ids: "[19, 1000]" })],
      [9, meta(9, { is_multiplayer: null, category_ids: "[9]", tag_ids: "[122]" })],
      [2, meta(2, { is_multiplayer: false, category_ids: "oops", tag_ids: "[122, 1000, 2000]" })],
    ]),
    scan,
  );
  const base: LibraryFilter = { installed: "all", search: "", mode: "all", categories: [], genres: [], tags: [] };
  const ids = (f: Partial<LibraryFilter>, sort = "name") => sortGames(filterGames(games, { ...base, ...f }), sort).map((g) => g.entry.app_id);
  const ov = battlenetGameId("pro");

  it.each<[string, Partial<LibraryFilter>, number[]]>([
    ["everything by name", {}, [3, 2, 9, 10, ov]],
    ["installed", { installed: "installed" }, [3, 10, ov]],
    ["not installed", { installed: "not_installed" }, [2, 9]],
    ["search, trimmed and case-blind", { search: "  GAME 1 " }, [10]],
    ["search on nothing", { search: "   " }, [3, 2, 9, 10, ov]],
    ["multiplayer drops unknown", { mode: "multiplayer" }, [10, ov]],
    ["categories must all match", { categories: [9, 38] }, [10]],
    ["one category", { categories: [9] }, [9, 10]],
    ["any genre", { genres: [19, 122] }, [2, 9, 10]],
    ["genre RPG alone", { genres: [122] }, [2, 9]],
    ["tags must all match", { tags: [1000, 2000] }, [2]],
    ["genre and tag together", { genres: [19, 122], tags: [1000] }, [2, 10]],
  ])("%s", (_, f, want) => expect(ids(f)).toEqual(want));

  it.each([
    ["name", [3, 2, 9, 10, ov]],
    ["last_played", [10, ov, 3, 2, 9]],
    ["playtime", [2, 9, 10, 3, ov]],
    ["unknown", [3, 2, 9, 10, ov]],
  ])("sort %s", (sort, want) => expect(ids({}, sort)).toEqual(want));

  it("the search results kept per term answer as the filter does, typed forward, back and anew", () => {
    const sorted = sortGames(filterGames(games, base), "playtime");
    const results = new SearchResults(sorted);
    const expected = (search: string) => filterGames(sorted, { ...base, search }).map((g) => g.entry.app_id);
    for (const term of ["g", "ga", "game", "game ", "game 1", "game 10", "game 1", "ga", "", "é", "E", "over", "game 9", "  GAME 2 "])
      expect(results.of(term).map((g) => g.entry.app_id), term).toEqual(expected(term));
    // A term typed again is the same answer, not a new search.
    expect(results.of("game 1")).toBe(results.of("game 1"));
    expect(results.of("")).toBe(sorted);
  });

  it("keeps a bounded number of terms and still answers after dropping one", () => {
    const results = new SearchResults(games);
    const first = results.of("a");
    for (let i = 0; i < SearchResults.KEPT + 5; i++) results.of(`x${i}`);
    const again = results.of("a");
    expect(again).not.toBe(first);
    expect(again.map((g) => g.entry.app_id)).toEqual(first.map((g) => g.entry.app_id));
  });

  it("sorts a list that is not in name order", () => {
    const shuffled = [...games].reverse();
    expect(sortGames(shuffled, "name").map((g) => g.entry.app_id)).toEqual([3, 2, 9, 10, ov]);
    expect(sortGames(shuffled, "playtime").map((g) => g.entry.app_id)).toEqual([2, 9, 10, 3, ov]);
  });

  it("never-played games keep name order under last played", () => {
    const two = deriveGames(
      buildLibraryList(
        {
          fetched_at: 1,
          games: [
            { app_id: 1, name: "Zed", playtime_minutes: 0, icon_url: null, last_played: null },
            { app_id: 2, name: "Alpha", playtime_minutes: 0, icon_url: null, last_played: 0 },
          ],
        },
        [],
        [],
      ),
      new Map(),
      [],
    );
    expect(sortGames(two, "last_played").map((g) => g.entry.name)).toEqual(["Alpha", "Zed"]);
  });

  it("counts categories and tags over the whole list, once per game", () => {
    const dup = deriveGames(list.slice(0, 1), new Map([[10, meta(10, { category_ids: "[9, 9]", tag_ids: "[5]" })]]), scan);
    expect(menuCounts(dup).categories.get(9)).toBe(1);
    const counts = menuCounts(games);
    expect(Object.fromEntries(counts.categories)).toEqual({ 1: 1, 9: 2, 38: 1 });
    expect(Object.fromEntries(counts.tags)).toEqual({ 19: 1, 122: 2, 1000: 2, 2000: 1 });
  });

  it("lists named, counted tags that are not genres, by count then name", () => {
    const counts = new Map([
      [19, 5],
      [1000, 2],
      [2000, 1],
      [3000, 2],
      [4000, 9],
      [5000, 0],
    ]);
    const names = new Map([
      [19, "Action"],
      [1000, "Pixel Graphics"],
      [2000, "Co-op Campaign"],
      [3000, "Atmospheric"],
      [5000, "Zero"],
    ]);
    expect(tagOptions(counts, names, "").map((t) => t.label)).toEqual(["Atmospheric", "Pixel Graphics", "Co-op Campaign"]);
    expect(tagOptions(counts, names, "  PIX ").map((t) => t.id)).toEqual([1000]);
    expect(tagOptions(counts, names, "nothing")).toEqual([]);
  });
});
