import { describe, expect, it } from "vitest";
import type { LibraryEntry, MetadataEntry } from "../games/library";
import type { BattlenetGame } from "../api/types";
import { buildPivots, nextSort } from "./pivots";

const game = (app_id: number, name: string, over: Partial<LibraryEntry> = {}): LibraryEntry => ({
  app_id,
  name,
  playtime_minutes: 0,
  icon_url: null,
  fetched_at: 0,
  last_played: null,
  installed: false,
  size_bytes: null,
  ...over,
});

const meta = (app_id: number, tag_ids: string | null): MetadataEntry =>
  ({ app_id, tag_ids, category_ids: null, is_multiplayer: null }) as MetadataEntry;

const LIST: LibraryEntry[] = [
  game(10, "Harbor Lights", { installed: true, playtime_minutes: 1250, last_played: 5000 }),
  game(20, "Iron Tide", { playtime_minutes: 45, last_played: 9000 }),
  game(30, "Game 10", { installed: true, playtime_minutes: 600 }),
  game(40, "Game 9", { playtime_minutes: 59, last_played: 7000 }),
  game(-77, "Overseer", {
    installed: true,
    last_played: 8000,
    bnet: { uid: "overseer", name: "Overseer", last_played: 8000, cover_url: null, multiplayer: true, update_pending: false } as BattlenetGame,
  }),
];
const METADATA = new Map<number, MetadataEntry>([
  [10, meta(10, "[19, 1000]")],
  [20, meta(20, "[122]")],
  [30, meta(30, "not json")],
  [40, meta(40, "[19, 122, 19]")],
]);

const names = (pivots: ReturnType<typeof buildPivots>) =>
  pivots.map((p) => `${p.key}|${p.label}: ${p.games.map((g) => g.name).join(", ")}`);

describe("pivots", () => {
  it("by name, without friends: installed, recent, all, then the genres that hold games in table order", () => {
    expect(names(buildPivots({ list: LIST, sort: "name", metadata: METADATA, friendsPlaying: [] }))).toEqual([
      "installed|Installed: Game 10, Harbor Lights, Overseer",
      "recent|Recently played: Iron Tide, Overseer, Game 9, Harbor Lights",
      "all|All games: Game 9, Game 10, Harbor Lights, Iron Tide, Overseer",
      "genre:19|Action: Game 9, Harbor Lights",
      "genre:122|RPG: Game 9, Iron Tide",
    ]);
  });

  it("by playtime, with friends playing: owned games in the result's order, others left out", () => {
    const pivots = buildPivots({ list: LIST, sort: "playtime", metadata: METADATA, friendsPlaying: [40, 999, 10, 40] });
    expect(names(pivots).slice(0, 4)).toEqual([
      "installed|Installed: Harbor Lights, Game 10, Overseer",
      "recent|Recently played: Iron Tide, Overseer, Game 9, Harbor Lights",
      "friends|Friends are playing: Game 9, Harbor Lights",
      "all|All games: Harbor Lights, Game 10, Game 9, Iron Tide, Overseer",
    ]);
  });

  it("by last played: games never played go last, by name", () => {
    const all = buildPivots({ list: LIST, sort: "last_played", metadata: METADATA, friendsPlaying: [] }).find((p) => p.key === "all");
    expect(all?.games.map((g) => g.app_id)).toEqual([20, -77, 40, 10, 30]);
  });

  it("recently played holds at most 30 games, newest first", () => {
    const many = Array.from({ length: 40 }, (_, i) => game(i + 1, `G${i}`, { last_played: 1000 + i }));
    const recent = buildPivots({ list: many, sort: "name", metadata: new Map(), friendsPlaying: [] })[1];
    expect(recent?.games.length).toBe(30);
    expect(recent?.games[0]?.app_id).toBe(40);
    expect(recent?.games[29]?.app_id).toBe(11);
  });

  it("an empty library still has its fixed categories, each empty", () => {
    expect(buildPivots({ list: [], sort: "name", metadata: new Map(), friendsPlaying: [5] }).map((p) => p.key)).toEqual([
      "installed",
      "recent",
      "all",
    ]);
  });
});

describe("sort cycle", () => {
  it.each([
    ["name", "last_played"],
    ["last_played", "playtime"],
    ["playtime", "name"],
    ["size", "name"],
    ["", "name"],
  ])("%s → %s", (from, to) => {
    expect(nextSort(from)).toBe(to);
  });
});
