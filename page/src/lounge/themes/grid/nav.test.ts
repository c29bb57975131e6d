import { describe, expect, it } from "vitest";
import type { LoungeAction } from "../../types";
import { gridColumns, gridMove, scrollToShow, visibleRows } from "./nav";

describe("grid columns", () => {
  it.each([
    [null, 6],
    [0, 6],
    [500, 3],
    [719, 3],
    [960, 4],
    [1079, 4],
    [1080, 5],
    [1800, 8],
    [1920, 8],
  ])("an area %s px wide has %i columns", (width, columns) => {
    expect(gridColumns(width)).toBe(columns);
  });
});

describe("grid navigation, 10 games in 4 columns", () => {
  // Games are numbered from 1 as people count them; indexes from 0.
  const cases: [string, number, LoungeAction, number][] = [
    ["down from the second goes to the sixth", 2, "down", 6],
    ["down from the seventh goes to the tenth, the last", 7, "down", 10],
    ["down from the ninth (last row) goes to the tenth", 9, "down", 10],
    ["down from the tenth stays", 10, "down", 10],
    ["up from the third stays", 3, "up", 3],
    ["up from the sixth goes to the second", 6, "up", 2],
    ["up from the tenth goes to the sixth", 10, "up", 6],
    ["left from the first stays", 1, "left", 1],
    ["left from the fifth wraps to the end of the row above", 5, "left", 4],
    ["right from the fourth goes on to the fifth", 4, "right", 5],
    ["right from the tenth stays", 10, "right", 10],
    ["back returns to the first", 8, "back", 1],
    ["confirm does not move", 8, "confirm", 8],
  ];
  it.each(cases)("%s", (_, from, action, to) => {
    expect(gridMove(from - 1, 10, 4, action) + 1).toBe(to);
  });

  it("an empty category keeps the focus at 0", () => {
    for (const a of ["up", "down", "left", "right", "back"] as const) expect(gridMove(0, 0, 4, a)).toBe(0);
  });

  it("a focus past a list that shrank is clamped first", () => {
    expect(gridMove(40, 10, 4, "left")).toBe(8);
    expect(gridMove(40, 10, 4, "confirm")).toBe(9);
  });
});

describe("grid windowing", () => {
  it.each([
    [0, 1000, 300, 100, { first: 0, last: 6 }],
    [3000, 1000, 300, 100, { first: 8, last: 16 }],
    [29_000, 1000, 300, 100, { first: 94, last: 99 }],
    [0, 1000, 300, 0, { first: 0, last: -1 }],
  ])("scrolled to %i", (top, view, row, rows, want) => {
    expect(visibleRows(top, view, row, rows)).toEqual(want);
  });

  it.each([
    ["already in view", 500, 1000, 700, 300, 500],
    ["above the view", 500, 1000, 300, 300, 280],
    ["below the view", 500, 1000, 1400, 300, 720],
    ["near the top", 100, 1000, 10, 300, 0],
  ])("%s", (_, scroll, view, top, height, want) => {
    expect(scrollToShow(scroll, view, top, height, 20)).toBe(want);
  });
});
