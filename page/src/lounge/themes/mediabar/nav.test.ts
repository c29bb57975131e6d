import { describe, expect, it } from "vitest";
import type { LoungeAction, LoungeGame, Pivot } from "../../types";
import { buildCategories } from "./categories";
import {
  INITIAL_NAV,
  closePanel,
  currentItems,
  focusApp,
  focusIndex,
  focusedGame,
  navigate,
  openFolder,
  panelGame,
  stepPanel,
  type NavState,
} from "./nav";

function game(id: number, name = `Game ${id}`): LoungeGame {
  return {
    app_id: id,
    name,
    playtime_minutes: 0,
    icon_url: null,
    fetched_at: 0,
    last_played: null,
    installed: true,
    size_bytes: null,
  };
}
const games = (...ids: number[]) => ids.map((i) => game(i));

const PIVOTS: Pivot[] = [
  { key: "installed", label: "Installed", games: games(1, 2, 3) },
  { key: "recent", label: "Recently played", games: games(2) },
  { key: "friends", label: "Friends are playing", games: games(3) },
  { key: "all", label: "All games", games: games(1, 2, 3, 4, 5, 6, 7, 8) },
  { key: "genre:19", label: "Action", games: games(1, 4) },
  { key: "genre:21", label: "Adventure", games: games(5, 6, 7) },
];
const CATS = buildCategories(PIVOTS);

// Runs actions from a state and returns the final state and the sounds.
function run(actions: LoungeAction[], from: NavState = INITIAL_NAV) {
  let state = from;
  const sounds: string[] = [];
  const effects: string[] = [];
  for (const a of actions) {
    const r = navigate(state, a, CATS);
    state = r.state;
    sounds.push(r.sound ?? "-");
    if (r.effect) effects.push(r.effect);
  }
  return { state, sounds, effects };
}

describe("media bar categories", () => {
  it("orders recent, installed, all, friends, genres with the genre pivots as folders", () => {
    expect(CATS.map((c) => [c.key, c.label])).toEqual([
      ["recent", "Recently played"],
      ["installed", "Installed"],
      ["all", "All games"],
      ["friends", "Friends are playing"],
      ["genres", "Genres"],
    ]);
    expect(CATS[4]?.folders?.map((f) => [f.key, f.label, f.games.length])).toEqual([
      ["genre:19", "Action", 2],
      ["genre:21", "Adventure", 3],
    ]);
  });

  it("leaves out friends and genres when those pivots are missing", () => {
    const cats = buildCategories(PIVOTS.filter((p) => p.key !== "friends" && !p.key.startsWith("genre:")));
    expect(cats.map((c) => c.key)).toEqual(["recent", "installed", "all"]);
  });
});

describe("media bar navigation", () => {
  it("starts on Installed with the first game focused", () => {
    expect(CATS[1]?.key).toBe(INITIAL_NAV.category);
    expect(focusedGame(INITIAL_NAV, CATS)?.app_id).toBe(1);
  });

  it.each<[string, LoungeAction[], string, number, string[]]>([
    // name, actions, category, focus, sounds
    ["down moves and clamps at the end", ["down", "down", "down"], "installed", 2, ["move", "move", "-"]],
    ["up at the top stays silent", ["up"], "installed", 0, ["-"]],
    ["left on the first category stays", ["left", "left"], "recent", 0, ["switch", "-"]],
    ["nextTab on the last category stays", ["nextTab", "nextTab", "nextTab", "nextTab"], "genres", 0, ["switch", "switch", "switch", "-"]],
    ["right walks the categories without wrapping", ["right", "right", "right", "right"], "genres", 0, ["switch", "switch", "switch", "-"]],
    ["prevTab goes back one category", ["prevTab"], "recent", 0, ["switch"]],
    ["the focus is remembered per category", ["down", "down", "right", "down", "left"], "installed", 2, ["move", "move", "switch", "move", "switch"]],
    ["back outside a folder does nothing", ["back"], "installed", 0, ["-"]],
  ])("%s", (_name, actions, category, focus, sounds) => {
    const r = run(actions);
    expect(r.state.category).toBe(category);
    expect(focusIndex(r.state, CATS)).toBe(focus);
    expect(r.sounds).toEqual(sounds);
  });

  it("entering a genre folder and pressing left returns to the folder list of the same category", () => {
    const r = run(["nextTab", "nextTab", "nextTab", "down", "confirm"]);
    expect(r.sounds.at(-1)).toBe("open");
    expect(openFolder(r.state, CATS)?.label).toBe("Adventure");
    expect(focusedGame(r.state, CATS)?.app_id).toBe(5);
    const down = run(["down"], r.state);
    expect(focusedGame(down.state, CATS)?.app_id).toBe(6);
    const left = run(["left"], down.state);
    expect(left.sounds).toEqual(["back"]);
    expect(left.state.category).toBe("genres");
    expect(openFolder(left.state, CATS)).toBeNull();
    // Back on the folder list, on the folder that was open.
    expect(focusIndex(left.state, CATS)).toBe(1);
    expect(focusedGame(left.state, CATS)).toBeNull();
    // Opening it again starts on its first game.
    const again = run(["confirm"], left.state);
    expect(focusedGame(again.state, CATS)?.app_id).toBe(5);
  });

  it("inside a folder: right does nothing, back leaves, prevTab changes category and leaves the folder", () => {
    const inside = run(["nextTab", "nextTab", "nextTab", "confirm"]).state;
    expect(run(["right"], inside)).toMatchObject({ state: inside, sounds: ["-"] });
    const back = run(["back"], inside);
    expect(back.sounds).toEqual(["back"]);
    expect(openFolder(back.state, CATS)).toBeNull();
    const prev = run(["prevTab"], inside);
    expect(prev.sounds).toEqual(["switch"]);
    expect(prev.state.category).toBe("friends");
    expect(openFolder(prev.state, CATS)).toBeNull();
    // nextTab on the last category stays inside the folder.
    expect(run(["nextTab"], inside)).toMatchObject({ state: inside, sounds: ["-"] });
  });

  it("confirm and secondary open the options panel on a game; secondary on a folder does nothing", () => {
    const confirm = run(["down", "confirm"]);
    expect(confirm.sounds).toEqual(["move", "open"]);
    expect(confirm.state.panel).toBe(2);
    expect(panelGame(confirm.state, CATS)?.app_id).toBe(2);
    expect(run(["secondary"]).state.panel).toBe(1);
    const onFolder = run(["nextTab", "nextTab", "nextTab", "secondary"]);
    expect(onFolder.sounds.at(-1)).toBe("-");
    expect(onFolder.state.panel).toBeNull();
    expect(openFolder(onFolder.state, CATS)).toBeNull();
  });

  it("sort keeps the focus and asks for the next sort; menu asks for the menu", () => {
    const r = run(["down", "sort", "menu"]);
    expect(r.sounds).toEqual(["move", "switch", "open"]);
    expect(r.effects).toEqual(["sort", "menu"]);
    expect(focusIndex(r.state, CATS)).toBe(1);
  });

  it("an empty category shows nothing and ignores confirm and moves", () => {
    const cats = buildCategories([{ key: "installed", label: "Installed", games: [] }]);
    let state = INITIAL_NAV;
    for (const a of ["down", "up", "confirm", "secondary"] as LoungeAction[]) {
      const r = navigate(state, a, cats);
      expect(r.sound).toBeUndefined();
      state = r.state;
    }
    expect(currentItems(state, cats)).toEqual([]);
    expect(focusedGame(state, cats)).toBeNull();
  });

  it("a list that shrinks keeps the focus on its last entry", () => {
    const r = run(["right", "down", "down", "down", "down", "down", "down", "down"]);
    expect(focusIndex(r.state, CATS)).toBe(7);
    const fewer = buildCategories(PIVOTS.map((p) => (p.key === "all" ? { ...p, games: games(1, 2) } : p)));
    expect(focusIndex(r.state, fewer)).toBe(1);
    expect(run(["up"], r.state).state).not.toBe(r.state);
  });
});

describe("options panel stepping", () => {
  it("steps through the games of the current list without wrapping, the bar's focus following", () => {
    const open = run(["right", "confirm"]).state; // "All games", game 1
    const prev = stepPanel(open, CATS, -1);
    expect(prev.state).toBe(open);
    expect(prev.sound).toBeUndefined();
    let state = open;
    for (let i = 0; i < 9; i++) state = stepPanel(state, CATS, 1).state;
    expect(state.panel).toBe(8);
    expect(focusedGame(state, CATS)?.app_id).toBe(8);
    const back = stepPanel(state, CATS, -1);
    expect(back.sound).toBe("move");
    expect(focusedGame(back.state, CATS)?.app_id).toBe(7);
    expect(closePanel(back.state).panel).toBeNull();
  });

  it("steps inside an open folder only through its games", () => {
    const open = run(["nextTab", "nextTab", "nextTab", "down", "confirm", "confirm"]).state;
    expect(open.panel).toBe(5);
    const next = stepPanel(stepPanel(open, CATS, 1).state, CATS, 1).state;
    expect(next.panel).toBe(7);
    expect(stepPanel(next, CATS, 1).state).toBe(next);
    expect(focusedGame(next, CATS)?.app_id).toBe(7);
  });
});

describe("following a game", () => {
  it("focuses a game of the current list and ignores others", () => {
    const state = focusApp(INITIAL_NAV, CATS, 3);
    expect(focusedGame(state, CATS)?.app_id).toBe(3);
    expect(focusApp(state, CATS, 8)).toBe(state);
  });
});
