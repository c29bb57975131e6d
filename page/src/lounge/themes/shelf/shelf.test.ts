import { describe, expect, it } from "vitest";
import type { LoungeAction } from "../../types";
import type { LoungeGame } from "../../types";
import {
  INITIAL_AREA,
  clampFirst,
  columnLeft,
  drawnColumns,
  drawnIndexes,
  placeOf,
  postColumns,
  postWidth,
  railTop,
  scrollToShow,
  shelfGeometry,
  wheelColumns,
} from "./geometry";
import { INITIAL_STATE, moveFocus, settle, shelfStep, type ShelfContext, type ShelfState } from "./navigation";
import { highlightOf, staffPicks, firstSeenMap, NEW_RELEASE_SECS } from "./stickers";
import { spinStep } from "./spin";
import { SHELF_LOOKS, shelfLook } from "./looks";

const close = (a: number, b: number) => expect(a).toBeCloseTo(b, 6);

describe("shelf geometry", () => {
  it("follows the proportions of the shelf height", () => {
    const g = shelfGeometry(INITIAL_AREA.width, INITIAL_AREA.height, 0);
    const S = 720 / 2.2;
    close(g.shelf, S);
    close(g.headroom, 0.2 * S);
    close(g.rail, 0.09 * S);
    close(g.caseHeight, 0.78 * S);
    close(g.caseWidth, (2 * 0.78 * S) / 3);
    close(g.columnWidth, 1.14 * g.caseWidth);
    close(g.firstLeft, 0.45 * g.caseWidth);
    close(g.caseLift, 0.014 * S);
    close(railTop(g, 0), 0.2 * S + S - 0.09 * S);
    close(railTop(g, 1), 0.2 * S + 2 * S - 0.09 * S);
    close(columnLeft(g, 3), g.firstLeft + 3 * g.columnWidth);
    // (1600 - 0.45K) / 1.14K with K = 170.18: 7.88 columns
    expect(g.visible).toBe(7);
    expect(g.columns).toBe(7);
  });

  it.each([
    // width, height, games, visible, columns
    [1100, 720, 7, 5, 5],
    [1100, 720, 11, 5, 6],
    [1100, 720, 0, 5, 5],
    [1920, 1080, 5000, 6, 2500],
    [100, 720, 3, 1, 2],
    [10, 720, 0, 1, 1],
  ])("%d × %d with %d games: %d visible of %d columns", (w, h, games, visible, columns) => {
    const g = shelfGeometry(w, h, games);
    expect(g.visible).toBe(visible);
    expect(g.columns).toBe(columns);
  });

  it("fills the upper shelf first", () => {
    expect([0, 4, 5, 6].map((i) => placeOf(i, 5))).toEqual([
      { shelf: 0, column: 0 },
      { shelf: 0, column: 4 },
      { shelf: 1, column: 0 },
      { shelf: 1, column: 1 },
    ]);
  });

  it.each([
    // first, column, columns, visible, next first
    [0, 2, 10, 4, 0],
    [0, 4, 10, 4, 1],
    [0, 9, 10, 4, 6],
    [5, 3, 10, 4, 3],
    [5, 0, 10, 4, 0],
    [3, 5, 10, 4, 3],
    [0, 3, 3, 5, 0],
  ])("from first %d, showing column %d of %d (%d visible) scrolls to %d", (first, column, columns, visible, next) => {
    expect(scrollToShow(first, column, { columns, visible })).toBe(next);
  });

  it("keeps the first column between 0 and columns - visible", () => {
    expect(clampFirst(-2, { columns: 10, visible: 4 })).toBe(0);
    expect(clampFirst(9, { columns: 10, visible: 4 })).toBe(6);
    expect(clampFirst(2, { columns: 3, visible: 5 })).toBe(0);
  });

  it("draws three columns either side of the visible ones", () => {
    expect(drawnColumns(0, { columns: 2500, visible: 6 })).toEqual([0, 8]);
    expect(drawnColumns(100, { columns: 2500, visible: 6 })).toEqual([97, 108]);
    expect(drawnColumns(2494, { columns: 2500, visible: 6 })).toEqual([2491, 2499]);
    // both shelves of the drawn columns, and only existing games
    expect(drawnIndexes(0, { columns: 5, visible: 5 }, 7)).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect(drawnIndexes(10, { columns: 20, visible: 4 }, 35)).toEqual([
      7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 27, 28, 29, 30, 31, 32, 33, 34,
    ]);
  });

  it("stands a post every 5 columns, at least 6 px wide", () => {
    expect(postColumns(0, 8)).toEqual([0, 5]);
    expect(postColumns(7, 19)).toEqual([10, 15, 20]);
    const g = shelfGeometry(1600, 720, 10);
    close(postWidth(g), 0.55 * (g.columnWidth - g.caseWidth));
    expect(postWidth(shelfGeometry(300, 60, 10))).toBe(6);
  });

  it.each([
    // accumulated, dx, dy, columns, rest
    [0, 0, 60, 0, 60],
    [60, 0, 60, 1, 20],
    [0, 250, 10, 2, 50],
    [0, 5, -130, -1, -30],
    [-30, 0, 40, 0, 10],
  ])("the wheel: %d + (%d, %d) scrolls %d columns, keeps %d", (acc, dx, dy, columns, rest) => {
    expect(wheelColumns(acc, dx, dy)).toEqual({ columns, rest });
  });
});

describe("shelf navigation", () => {
  // 7 games in a window of 5 visible columns: games 0-4 above, 5-6 below.
  const ctx: ShelfContext = { aisles: 3, games: 7, geometry: { columns: 5, visible: 5 } };
  const at = (focus: number, first = 0): ShelfState => ({ ...INITIAL_STATE, focus, first });

  it.each<[number, "up" | "down" | "left" | "right", number]>([
    [3, "down", 6],
    [6, "down", 6],
    [0, "down", 5],
    [1, "down", 6],
    [4, "down", 6],
    [5, "up", 0],
    [6, "up", 1],
    [2, "up", 2],
    [0, "left", 0],
    [5, "left", 5],
    [6, "left", 5],
    [4, "right", 4],
    [6, "right", 6],
    [5, "right", 6],
    [2, "right", 3],
  ])("from game %d, %s goes to %d", (from, action, to) => {
    expect(moveFocus(from, action, ctx.games, ctx.geometry.columns)).toBe(to);
  });

  it("moves down to nothing when the lower shelf is empty", () => {
    expect(moveFocus(2, "down", 4, 5)).toBe(2);
    expect(moveFocus(4, "down", 5, 5)).toBe(4);
  });

  it("plays move only when the focus changes and scrolls it into view", () => {
    const wide: ShelfContext = { aisles: 1, games: 20, geometry: { columns: 10, visible: 4 } };
    let s = at(3);
    let step = shelfStep(s, "right", wide);
    expect(step).toMatchObject({ state: { focus: 4, first: 1 }, sound: "move" });
    s = at(10, 6);
    step = shelfStep(s, "up", wide);
    expect(step).toMatchObject({ state: { focus: 0, first: 0 }, sound: "move" });
    step = shelfStep(at(0), "left", wide);
    expect(step.sound).toBeNull();
    expect(step.state).toEqual(at(0));
    step = shelfStep(at(17, 6), "back", wide);
    expect(step).toMatchObject({ state: { focus: 0, first: 0 }, sound: "move" });
    expect(shelfStep(at(0), "back", wide).sound).toBeNull();
  });

  it.each<[LoungeAction, number, number, string | null, string | null]>([
    // action, from aisle, to aisle, sound, effect
    ["nextTab", 0, 1, "switch", null],
    ["nextTab", 2, 0, "switch", null],
    ["prevTab", 0, 2, "switch", null],
    ["confirm", 1, 1, "open", "open"],
    ["menu", 1, 1, "open", "menu"],
    ["sort", 1, 1, "switch", "sort"],
    ["secondary", 1, 1, null, null],
  ])("%s on aisle %d: aisle %d, sound %s, effect %s", (action, from, to, sound, effect) => {
    const step = shelfStep({ aisle: from, focus: 6, first: 0, enter: null }, action, ctx);
    expect(step.state.aisle).toBe(to);
    expect(step.sound).toBe(sound);
    expect(step.effect).toBe(effect);
    if (action === "nextTab" || action === "prevTab" || action === "sort") {
      expect(step.state.focus).toBe(0);
      expect(step.state.first).toBe(0);
    }
  });

  it("slides the next aisle in from the right and the previous from the left", () => {
    expect(shelfStep(INITIAL_STATE, "nextTab", ctx).state.enter).toBe("next");
    expect(shelfStep(INITIAL_STATE, "prevTab", ctx).state.enter).toBe("previous");
  });

  it("does nothing but switch, sort and menu in an empty aisle", () => {
    const empty: ShelfContext = { aisles: 2, games: 0, geometry: { columns: 5, visible: 5 } };
    for (const a of ["up", "down", "left", "right", "back", "confirm"] as const) {
      expect(shelfStep(INITIAL_STATE, a, empty).sound).toBeNull();
    }
    expect(shelfStep(INITIAL_STATE, "nextTab", empty).sound).toBe("switch");
  });

  it("settles focus and scroll after the aisle shrank or the view grew", () => {
    expect(settle({ aisle: 4, focus: 30, first: 9, enter: null }, { aisles: 2, games: 7, geometry: { columns: 5, visible: 5 } })).toEqual({
      aisle: 1,
      focus: 6,
      first: 0,
      enter: null,
    });
    const s = at(3, 1);
    expect(settle(s, { aisles: 3, games: 30, geometry: { columns: 15, visible: 4 } })).toBe(s);
  });
});

describe("case stickers", () => {
  const game = (app_id: number, playtime_minutes: number): LoungeGame => ({
    app_id,
    name: `G${app_id}`,
    playtime_minutes,
    icon_url: null,
    fetched_at: 0,
    last_played: null,
    installed: true,
    size_bytes: null,
  });

  it("picks the 10 most played of all games with any playtime", () => {
    const all = [game(1, 0), ...Array.from({ length: 12 }, (_, i) => game(10 + i, (i % 6) * 10 + 5)), game(2, 0)];
    const picks = staffPicks(all);
    expect(picks.size).toBe(10);
    // 5 minutes: games 10 and 16; the earlier one is the tenth pick
    expect([...picks].sort((a, b) => a - b)).toEqual([11, 12, 13, 14, 15, 17, 18, 19, 20, 21]);
    expect(staffPicks([game(1, 0), game(2, 0)]).size).toBe(0);
    expect([...staffPicks([game(1, 3), game(2, 0), game(3, 9)])]).toEqual([3, 1]);
  });

  const now = 1_800_000_000;
  it.each([
    // pending, first seen, staff pick, highlight
    [true, now - 3600, true, "update"],
    [false, now - 3600, true, "new"],
    [false, now - NEW_RELEASE_SECS + 1, false, "new"],
    [false, now - NEW_RELEASE_SECS, true, "staff"],
    [false, undefined, true, "staff"],
    [false, undefined, false, null],
    [true, undefined, false, "update"],
  ])("pending %s, first seen %s, staff pick %s: %s", (pending, firstSeen, staffPick, expected) => {
    expect(highlightOf({ pending, firstSeen, openedAt: now, staffPick })).toBe(expected);
  });

  it("reads the first-seen answer, skipping malformed rows", () => {
    const m = firstSeenMap([{ app_id: 5, first_seen: 100 }, { app_id: "6", first_seen: 1 }, null, { app_id: 7 }]);
    expect([...m]).toEqual([[5, 100]]);
    expect(firstSeenMap({}).size).toBe(0);
  });
});

describe("spinning case", () => {
  const none = { left: 0, right: 0 };
  it("eases towards the idle speed and wraps the angle", () => {
    let s = { angle: 350, speed: 0 };
    s = spinStep(s, 0.05, none, false);
    close(s.speed, 18 * 0.2);
    close(s.angle, 350 + 3.6 * 0.05);
    s = spinStep({ angle: 359, speed: 18 }, 0.1, none, false);
    close(s.angle, 0.8);
  });

  it("caps the frame time at 0.1 s", () => {
    const s = spinStep({ angle: 0, speed: 0 }, 2, { left: 0, right: 1 }, false);
    close(s.speed, 378 * 0.4);
    close(s.angle, 378 * 0.4 * 0.1);
  });

  it("stands still with reduced motion unless a trigger turns it", () => {
    expect(spinStep({ angle: 10, speed: 0 }, 0.016, none, true)).toEqual({ angle: 10, speed: 0 });
    const s = spinStep({ angle: 10, speed: 0 }, 0.25, { left: 1, right: 0 }, true);
    close(s.speed, -360 * 0.4);
    close(s.angle, 360 + 10 - 14.4);
    const big = spinStep({ angle: 10, speed: -360 }, 0.1, { left: 1, right: 0 }, true);
    close(big.angle, 334);
  });
});

describe("shelf looks", () => {
  it.each([
    ["metal", "metal"],
    ["wood", "wood"],
    ["neon", "neon"],
    ["glass", "metal"],
    [undefined, "metal"],
  ])("style %s shows %s", (setting, style) => {
    expect(shelfLook(setting).style).toBe(style);
  });

  it.each(Object.entries(SHELF_LOOKS))("lays %s's room over its bottom colour", (_style, look) => {
    expect(look.room.endsWith(`${look.roomBase})`)).toBe(true);
  });
});
