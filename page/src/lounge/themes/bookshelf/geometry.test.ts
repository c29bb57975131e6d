import { describe, expect, it } from "vitest";
import type { LoungeGame } from "../../types";
import {
  bookcaseGeometry,
  bookSize,
  drawnRanges,
  flowBooks,
  pulledBottom,
  pulledCoverHalf,
  scrollToShow,
  sizeScale,
  wheelScroll,
  type BookSize,
} from "./geometry";
import { neighbour } from "./navigation";

function game(app_id: number, playtime_minutes: number, size_bytes: number | null, bnet = false): LoungeGame {
  return {
    app_id,
    name: `Game ${app_id}`,
    playtime_minutes,
    icon_url: null,
    fetched_at: 0,
    last_played: null,
    installed: size_bytes != null,
    size_bytes,
    ...(bnet
      ? { bnet: { uid: `b${app_id}`, name: "B", cover_url: null, last_played: null, update_pending: false, multiplayer: false } as never }
      : {}),
  };
}

// 1600 x 720: S = 218.18..., B = 16.36..., D = 10.9..., so
// G = 0.9 x (S - B - 0.35 D) = 0.9 x 198 = 178.2.
const geo = bookcaseGeometry(1600, 720);

// An element that must exist.
function at<T>(list: ArrayLike<T>, i: number): NonNullable<T> {
  const v = list[i];
  if (v == null) throw new Error(`nothing at ${i}`);
  return v;
}
const G = 178.2;
// Half a pulled cover as seen: 1.75 G x 2/3 / 2, enlarged by 1400 / (1400 - 0.5 G).
const HALF = ((1.75 * G * 2) / 3 / 2) * (1400 / (1400 - 0.5 * G));
// The board at each end: that half, the cover's margin of G / 4, less half
// the thinnest book (0.1 G): about 0.82 G here, not the 0.5 G that would
// leave the first pulled cover partly outside the view.
const P = HALF + 0.25 * G - 0.05 * G;

describe("bookcase geometry", () => {
  it("derives shelves, boards and the tallest book from the view", () => {
    expect(geo.shelf).toBeCloseTo(218.1818, 3);
    expect(geo.headroom).toBeCloseTo(65.4545, 3);
    expect(geo.board).toBeCloseTo(16.3636, 3);
    expect(geo.depth).toBeCloseTo(10.9091, 3);
    expect(geo.boardTop.map((v) => +v.toFixed(3))).toEqual([267.273, 485.455, 703.636]);
    expect(geo.floor.map((v) => +v.toFixed(3))).toEqual([263.455, 481.636, 699.818]);
    expect(geo.tallest).toBeCloseTo(G, 6);
    expect(geo.padding).toBeCloseTo(P, 6);
  });

  it("puts the pulled book's bottom under the top limit, above its floor or above the view's foot", () => {
    // Top shelf: floor - 0.08 G = 249.2 would put the enlarged top
    // (1.75 G x 1400 / (1400 - 0.5 G) = 333.05) off the view; it sits at
    // 0.06 G + 333.05 instead.
    expect(pulledBottom(geo, 0)).toBeCloseTo(0.06 * G + (1.75 * G * 1400) / (1400 - 0.5 * G), 6);
    expect(pulledBottom(geo, 1)).toBeCloseTo(at(geo.floor, 1) - 0.08 * G, 6);
    expect(pulledBottom(geo, 2)).toBeCloseTo(720 - 0.22 * G, 6);
  });
});

describe("book sizes", () => {
  it("makes every book 0.55 G high when nothing was played, and middle thickness without sizes", () => {
    const all = [game(1, 0, null), game(2, 0, null), game(3, 0, null)];
    const scale = sizeScale(all);
    for (const g of all) {
      const s = bookSize(g, scale, G);
      expect(s.height).toBeCloseTo(0.55 * G, 9);
      expect(s.thickness).toBeCloseTo(0.17 * G, 9);
    }
  });

  it.each<[string, number, number]>([
    ["the most played", 99, 1],
    ["a tenth of the log range", 9, 0.775],
    ["never played", 0, 0.55],
  ])("height of %s", (_n, playtime, factor) => {
    const scale = sizeScale([game(1, 99, null), game(2, playtime, null)]);
    expect(bookSize(game(2, playtime, null), scale, G).height).toBeCloseTo(factor * G, 9);
  });

  it("stands Battle.net books at 0.775 G whatever the playtimes", () => {
    for (const all of [[game(1, 0, null)], [game(1, 5000, null)]]) {
      const bnet = game(-7, 0, null, true);
      expect(bookSize(bnet, sizeScale([...all, bnet]), G).height).toBeCloseTo(0.775 * G, 9);
    }
  });

  it.each<[string, (number | null)[], number[]]>([
    ["from the smallest to the largest log size", [1e9, 1e10, 1e8], [0.1 + 0.14 * 0.5, 0.24, 0.1]],
    ["all sizes equal", [5e9, 5e9], [0.17, 0.17]],
    // A known size of 0 does not count as known: its logarithm is -Infinity
    // and would make every thickness NaN.
    ["a size of 0 among others", [0, 1e9, 1e10], [0.17, 0.1, 0.24]],
    ["only sizes of 0", [0, 0], [0.17, 0.17]],
    ["unknown sizes", [null, 1e9, 1e10], [0.17, 0.1, 0.24]],
  ])("thickness: %s", (_n, sizes, factors) => {
    const all = sizes.map((s, i) => game(i + 1, 10, s));
    const scale = sizeScale(all);
    all.forEach((g, i) => {
      const t = bookSize(g, scale, G).thickness;
      expect(Number.isFinite(t)).toBe(true);
      expect(t).toBeCloseTo(at(factors, i) * G, 9);
    });
  });
});

const even = (n: number): BookSize[] => Array.from({ length: n }, () => ({ height: 0.55 * G, thickness: 0.17 * G }));

describe("flow over the shelves", () => {
  it("keeps a short category on the first shelf, the bookcase one view wide", () => {
    const flow = flowBooks(even(10), geo);
    expect(flow.shelves).toEqual([
      [0, 10],
      [10, 10],
      [10, 10],
    ]);
    expect(flow.left[0]).toBeCloseTo(P, 9);
    expect(flow.left[1]).toBeCloseTo(P + 0.17 * G + 0.008 * G, 9);
    expect(flow.length).toBeCloseTo(1600 - 2 * P, 9);
    expect(flow.width).toBeCloseTo(1600, 9);
  });

  it("spreads a long category over three shelves of T / 3", () => {
    // Each book takes 0.178 G = 31.72 px with its gap; T = 150 x 31.72, so
    // L = T / 3 = 1586 and book 50 is the first whose middle reaches L.
    const flow = flowBooks(even(150), geo);
    expect(flow.shelves).toEqual([
      [0, 50],
      [50, 100],
      [100, 150],
    ]);
    expect(flow.left[50]).toBeCloseTo(P, 9);
    const shelfLength = 50 * 0.17 * G + 49 * 0.008 * G;
    expect(flow.length).toBeCloseTo(shelfLength, 6);
    expect(flow.width).toBeCloseTo(shelfLength + 2 * P, 6);
  });

  it("lays out an empty category as an empty bookcase of one view", () => {
    const flow = flowBooks([], geo);
    expect(flow.count).toBe(0);
    expect(flow.shelves).toEqual([
      [0, 0],
      [0, 0],
      [0, 0],
    ]);
    expect(flow.width).toBeCloseTo(1600, 9);
  });
});

describe("scrolling", () => {
  const flow = flowBooks(even(600), geo); // 200 books a shelf, about 6.4 views
  const half = HALF + G / 4;

  it.each([
    [1600, 720],
    [1920, 940],
    [900, 470],
  ])("at %i x %i the first and the last book's pulled cover and its margin lie in the view", (w, h) => {
    const g = bookcaseGeometry(w, h);
    const m = 0.25 * g.tallest;
    for (const t of [0.1, 0.17, 0.24]) {
      const few = flowBooks([{ height: g.tallest, thickness: t * g.tallest }, ...even(5)], g);
      const first = at(few.left, 0) + (t * g.tallest) / 2;
      expect(scrollToShow(0, few, 0, g)).toBe(0);
      expect(first - pulledCoverHalf(g.tallest) - m).toBeGreaterThanOrEqual(-1e-9);
      // A category of a few books stays one view wide.
      expect(few.width).toBeCloseTo(w, 9);
      const many = flowBooks([...even(400), { height: g.tallest, thickness: t * g.tallest }], g);
      const last = at(many.left, 400) + (t * g.tallest) / 2;
      const s = scrollToShow(0, many, 400, g);
      expect(last + pulledCoverHalf(g.tallest) + m).toBeLessThanOrEqual(s + w + 1e-9);
    }
  });

  it("scrolls as little as needed to show the pulled cover with its margins", () => {
    // The first book: its cover and margin are in view at the start.
    expect(scrollToShow(0, flow, 0, geo)).toBe(0);
    // A book far right: its cover's right margin meets the view's right side.
    const i = 80;
    const mid = at(flow.left, i) + at(flow.thickness, i) / 2;
    expect(scrollToShow(0, flow, i, geo)).toBeCloseTo(mid + half - 1600, 6);
    // Already in view: no change.
    expect(scrollToShow(mid - 800, flow, i, geo)).toBeCloseTo(mid - 800, 6);
    // Left of the view: its left margin meets the view's left side.
    expect(scrollToShow(mid, flow, i, geo)).toBeCloseTo(mid - half, 6);
    // The last book: the view goes to the bookcase's end, a few pixels past
    // the least scroll that shows it, and never further.
    const last = at(flow.left, 199) + at(flow.thickness, 199) / 2;
    expect(last + half - 1600).toBeLessThan(flow.width - 1600);
    expect(scrollToShow(0, flow, 199, geo)).toBeCloseTo(flow.width - 1600, 6);
    // The same a long way back to the first book: the view goes to the start.
    expect(scrollToShow(flow.width - 1600, flow, 0, geo)).toBe(0);
  });

  it("scrolls the wheel by the larger delta, within the bookcase", () => {
    expect(wheelScroll(100, 30, -80, flow, geo)).toBe(20);
    expect(wheelScroll(100, 120, -80, flow, geo)).toBe(220);
    expect(wheelScroll(100, 0, -500, flow, geo)).toBe(0);
    expect(wheelScroll(flow.width - 1600, 0, 500, flow, geo)).toBeCloseTo(flow.width - 1600, 6);
  });

  it("draws only the books from half a view left to one and a half views right", () => {
    const scroll = 3000;
    const ranges = drawnRanges(flow, geo, scroll);
    for (let k = 0; k < 3; k++) {
      const [a, b] = at(ranges, k);
      const [start, end] = at(flow.shelves, k);
      expect(a).toBeGreaterThan(start);
      expect(b).toBeLessThan(end);
      // The first drawn reaches past scroll - W/2, the one before does not.
      expect(at(flow.left, a) + at(flow.thickness, a)).toBeGreaterThanOrEqual(scroll - 800);
      expect(at(flow.left, a - 1) + at(flow.thickness, a - 1)).toBeLessThan(scroll - 800);
      // The last drawn starts at or before scroll + 1.5 W, the next after it.
      expect(at(flow.left, b - 1)).toBeLessThanOrEqual(scroll + 2400);
      expect(at(flow.left, b)).toBeGreaterThan(scroll + 2400);
    }
  });
});

describe("navigation", () => {
  it("leaves a single book where it is in every direction", () => {
    const flow = flowBooks(even(1), geo);
    for (const d of ["up", "down", "left", "right"] as const) expect(neighbour(flow, 0, d)).toBeNull();
  });

  it("moves along a shelf and stops at its ends", () => {
    const flow = flowBooks(even(150), geo);
    expect(neighbour(flow, 10, "left")).toBe(9);
    expect(neighbour(flow, 10, "right")).toBe(11);
    expect(neighbour(flow, 0, "left")).toBeNull();
    expect(neighbour(flow, 49, "right")).toBeNull();
    expect(neighbour(flow, 50, "left")).toBeNull();
    expect(neighbour(flow, 149, "right")).toBeNull();
  });

  it("goes up and down to the nearest middle, and nowhere past the top or bottom shelf", () => {
    const flow = flowBooks(even(150), geo);
    expect(neighbour(flow, 0, "down")).toBe(50);
    expect(neighbour(flow, 57, "down")).toBe(107);
    expect(neighbour(flow, 107, "up")).toBe(57);
    expect(neighbour(flow, 0, "up")).toBeNull();
    expect(neighbour(flow, 100, "down")).toBeNull();
  });

  it("goes nowhere down to an empty shelf", () => {
    const flow = flowBooks(even(5), geo);
    expect(neighbour(flow, 2, "down")).toBeNull();
  });

  it("takes the nearest middle on a shelf of other thicknesses, the first on a tie", () => {
    // Top shelf: thin books; middle shelf: books twice as thick. Shelf 0
    // holds the first 100 thin ones (L is W - G... forced by the T / 3).
    const thin = 0.1 * G;
    const thick = 0.24 * G;
    const sizes: BookSize[] = [
      ...Array.from({ length: 120 }, () => ({ height: G, thickness: thin })),
      ...Array.from({ length: 60 }, () => ({ height: G, thickness: thick })),
    ];
    const flow = flowBooks(sizes, geo);
    const [s1, e1] = at(flow.shelves, 1);
    expect(e1).toBeGreaterThan(s1);
    for (const i of [0, 3, 17, 40]) {
      const mid = at(flow.left, i) + at(flow.thickness, i) / 2;
      const j = at([neighbour(flow, i, "down")], 0);
      const best = Math.min(
        ...Array.from({ length: e1 - s1 }, (_, k) => Math.abs(at(flow.left, s1 + k) + at(flow.thickness, s1 + k) / 2 - mid)),
      );
      expect(Math.abs(at(flow.left, j) + at(flow.thickness, j) / 2 - mid)).toBeCloseTo(best, 9);
      // The first of equally near books.
      if (j > s1) expect(Math.abs(at(flow.left, j - 1) + at(flow.thickness, j - 1) / 2 - mid)).toBeGreaterThan(best);
    }
  });

  it("picks the first of two books at the same distance", () => {
    // Hand-made: shelf 0 has one book with its middle at 100; shelf 1 two
    // books with middles at 90 and 110.
    const flow = {
      count: 3,
      left: Float64Array.from([95, 85, 105]),
      thickness: Float64Array.from([10, 10, 10]),
      height: Float64Array.from([1, 1, 1]),
      shelfOf: Uint8Array.from([0, 1, 1]),
      shelves: [
        [0, 1],
        [1, 3],
        [3, 3],
      ] as const,
      length: 0,
      width: 0,
    };
    expect(neighbour(flow, 0, "down")).toBe(1);
  });
});
