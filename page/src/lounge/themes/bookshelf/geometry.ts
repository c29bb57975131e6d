// The bookcase in numbers: shelves and boards from the view's size, each
// book's height and thickness, how the books flow over the three shelves,
// the horizontal scroll and which books need drawing. Everything is
// arithmetic on arrays, so a library of thousands of books is laid out
// without measuring a single element.
import type { LoungeGame } from "../../types";

export const SHELVES = 3;
// The size assumed until the view has been measured.
export const INITIAL_SIZE = { width: 1600, height: 720 } as const;
// The perspective of the scene, in CSS pixels.
export const PERSPECTIVE = 1400;
// The pulled book's height, in tallest-book heights.
export const PULLED_HEIGHT = 1.75;
// How far the pulled book slides towards the viewer, in tallest-book heights.
export const PULL_DEPTH = 0.5;

export interface Geometry {
  width: number; // W
  height: number; // H
  shelf: number; // S, one shelf's height
  headroom: number;
  board: number; // B, thickness of a board's front
  depth: number; // D, the visible depth of a board's top
  boardTop: readonly number[]; // y of the top of each board's front
  floor: readonly number[]; // y on which the books of each shelf stand
  tallest: number; // G, the tallest book
  // Empty board at both ends of the bookcase: wide enough that the first and
  // the last book's pulled cover, with its margin, lies within the view.
  padding: number;
}

// The thinnest book, in tallest-book heights.
const THINNEST = 0.1;
// The margin kept around a pulled cover, in tallest-book heights.
const COVER_MARGIN = 0.25;

// Half the width of a pulled cover as it is seen: two thirds of the pulled
// height, enlarged by the perspective of its slide towards the viewer.
export function pulledCoverHalf(tallest: number): number {
  const near = PERSPECTIVE - PULL_DEPTH * tallest;
  const enlarged = near > 0 ? PERSPECTIVE / near : 1;
  return ((PULLED_HEIGHT * tallest * 2) / 3 / 2) * enlarged;
}

export function bookcaseGeometry(width: number, height: number): Geometry {
  const S = height / 3.3;
  const B = 0.075 * S;
  const D = 0.05 * S;
  const boardTop: number[] = [];
  const floor: number[] = [];
  for (let i = 0; i < SHELVES; i++) {
    const top = 0.3 * S + (i + 1) * S - B;
    boardTop.push(top);
    floor.push(top - 0.35 * D);
  }
  const G = 0.9 * (S - B - 0.35 * D);
  // Half a book's height of board would leave the first book's pulled cover
  // sticking out of the view (it is wider than the board and its book).
  const padding = Math.max(0.5 * G, pulledCoverHalf(G) + (COVER_MARGIN - THINNEST / 2) * G);
  return {
    width,
    height,
    shelf: S,
    headroom: 0.3 * S,
    board: B,
    depth: D,
    boardTop,
    floor,
    tallest: G,
    padding,
  };
}

// What the book sizes are relative to: the largest playtime and the range of
// the logarithms of the known sizes over the whole library.
export interface SizeScale {
  maxPlaytime: number;
  minLogSize: number | null;
  maxLogSize: number | null;
}

// A size counts as known only when it is a positive number: the logarithm of
// 0 is -Infinity and would turn every thickness into NaN.
function knownSize(bytes: number | null | undefined): bytes is number {
  return typeof bytes === "number" && Number.isFinite(bytes) && bytes > 0;
}

export function sizeScale(all: readonly LoungeGame[]): SizeScale {
  let maxPlaytime = 0;
  let minLog: number | null = null;
  let maxLog: number | null = null;
  for (const g of all) {
    if (!g.bnet && g.playtime_minutes > maxPlaytime) maxPlaytime = g.playtime_minutes;
    if (knownSize(g.size_bytes)) {
      const l = Math.log(g.size_bytes);
      if (minLog == null || l < minLog) minLog = l;
      if (maxLog == null || l > maxLog) maxLog = l;
    }
  }
  return { maxPlaytime, minLogSize: minLog, maxLogSize: maxLog };
}

export interface BookSize {
  height: number;
  thickness: number;
}

// Height grows with the logarithm of the playtime (Battle.net books stand at
// the middle, having no playtime here); thickness with the logarithm of the
// size on disk (the middle when the size is unknown or all sizes are equal).
export function bookSize(game: LoungeGame, scale: SizeScale, tallest: number): BookSize {
  let p: number;
  if (game.bnet) p = 0.5;
  else if (scale.maxPlaytime <= 0) p = 0;
  else p = Math.log1p(Math.max(0, game.playtime_minutes)) / Math.log1p(scale.maxPlaytime);
  let q = 0.5;
  const { minLogSize: lo, maxLogSize: hi } = scale;
  if (knownSize(game.size_bytes) && lo != null && hi != null && hi > lo) {
    q = Math.min(1, Math.max(0, (Math.log(game.size_bytes) - lo) / (hi - lo)));
  }
  return { height: tallest * (0.55 + 0.45 * p), thickness: tallest * (0.1 + 0.14 * q) };
}

// The books of a category placed on the shelves. Books are in category order;
// the flow fills the shelves in turn, so each shelf holds one run of indices.
export interface Flow {
  count: number;
  left: Float64Array; // x of each book's left side, in bookcase coordinates
  thickness: Float64Array;
  height: Float64Array;
  shelfOf: Uint8Array;
  // [first, end) of the indices on each shelf
  shelves: readonly (readonly [number, number])[];
  length: number; // the longest shelf, at least the view less the padding at both ends
  width: number; // length plus the padding at both ends
}

export function bookGap(tallest: number): number {
  return 0.008 * tallest;
}

// The least length of a shelf: the bookcase is at least one view wide.
function leastLength(geo: Geometry): number {
  return geo.width - 2 * geo.padding;
}

export function flowBooks(sizes: readonly BookSize[], geo: Geometry): Flow {
  const n = sizes.length;
  const G = geo.tallest;
  const gap = bookGap(G);
  const left = new Float64Array(n);
  const thickness = new Float64Array(n);
  const height = new Float64Array(n);
  const shelfOf = new Uint8Array(n);
  let total = 0;
  for (let i = 0; i < n; i++) {
    const s = sizes[i] as BookSize;
    thickness[i] = s.thickness;
    height[i] = s.height;
    total += s.thickness + gap;
  }
  const L = Math.max(leastLength(geo), total / SHELVES, 1);
  const shelfLength = new Array<number>(SHELVES).fill(0);
  let run = 0;
  for (let i = 0; i < n; i++) {
    const t = thickness[i] ?? 0;
    const k = Math.min(SHELVES - 1, Math.floor((run + t / 2) / L));
    const on = shelfLength[k] ?? 0;
    left[i] = geo.padding + on + (on > 0 ? gap : 0);
    shelfLength[k] = on + (on > 0 ? gap : 0) + t;
    shelfOf[i] = k;
    run += t + gap;
  }
  // The shelf of a book never decreases along the category, so shelf k holds
  // the run from the first book on shelf k or later to the first one past it.
  const shelves: (readonly [number, number])[] = [];
  let at = 0;
  for (let k = 0; k < SHELVES; k++) {
    const start = at;
    while (at < n && (shelfOf[at] ?? 0) <= k) at++;
    shelves.push([start, at]);
  }
  const length = Math.max(leastLength(geo), ...shelfLength);
  return { count: n, left, thickness, height, shelfOf, shelves, length, width: length + 2 * geo.padding };
}

export function bookMiddle(flow: Flow, i: number): number {
  return (flow.left[i] ?? 0) + (flow.thickness[i] ?? 0) / 2;
}

export function maxScroll(flow: Flow, geo: Geometry): number {
  return Math.max(0, flow.width - geo.width);
}

export function clampScroll(scroll: number, flow: Flow, geo: Geometry): number {
  return Math.min(maxScroll(flow, geo), Math.max(0, scroll));
}

// The least scroll change that shows book i's pulled cover, as it is seen,
// with a margin of a quarter of G on either side (the left side wins in a
// view too narrow).
export function scrollToShow(scroll: number, flow: Flow, i: number, geo: Geometry): number {
  if (i < 0 || i >= flow.count) return clampScroll(scroll, flow, geo);
  const half = pulledCoverHalf(geo.tallest) + COVER_MARGIN * geo.tallest;
  const mid = bookMiddle(flow, i);
  let s = scroll;
  if (mid + half > s + geo.width) s = mid + half - geo.width;
  if (mid - half < s) s = mid - half;
  // A move towards an end that stops within a margin of it goes to that end,
  // so the first and the last book stand at the bookcase's ends rather than
  // a few pixels in.
  const end = maxScroll(flow, geo);
  const margin = COVER_MARGIN * geo.tallest;
  if (s < scroll && s < margin) s = 0;
  else if (s > scroll && s > end - margin) s = end;
  return clampScroll(s, flow, geo);
}

// The wheel scrolls by whichever of its deltas is larger.
export function wheelScroll(scroll: number, dx: number, dy: number, flow: Flow, geo: Geometry): number {
  const delta = Math.abs(dx) > Math.abs(dy) ? dx : dy;
  return clampScroll(scroll + delta, flow, geo);
}

// First index in [from, to) whose right side is past x (binary search; the
// books of a shelf are in increasing x).
function firstEndingAfter(flow: Flow, from: number, to: number, x: number): number {
  let lo = from;
  let hi = to;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if ((flow.left[mid] ?? 0) + (flow.thickness[mid] ?? 0) < x) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The books worth drawing at a scroll position: those reaching into the band
// from half a view left of it to one and a half views right of it, as
// [first, end) per shelf.
export function drawnRanges(flow: Flow, geo: Geometry, scroll: number): [number, number][] {
  const from = scroll - geo.width / 2;
  const to = scroll + 1.5 * geo.width;
  return flow.shelves.map(([start, end]) => {
    const a = firstEndingAfter(flow, start, end, from);
    let b = a;
    while (b < end && (flow.left[b] ?? 0) <= to) b++;
    return [a, b];
  });
}

// Where the pulled book's bottom sits: a little above its shelf's floor, not
// below the view's lower part, and low enough that its top, enlarged by the
// perspective of its slide towards the viewer, keeps clear of the top edge.
export function pulledBottom(geo: Geometry, shelf: number): number {
  const G = geo.tallest;
  const floor = geo.floor[shelf] ?? geo.floor[0] ?? 0;
  const near = PERSPECTIVE - PULL_DEPTH * G;
  const enlarged = near > 0 ? (PULLED_HEIGHT * G * PERSPECTIVE) / near : PULLED_HEIGHT * G;
  return Math.max(Math.min(floor - 0.08 * G, geo.height - 0.22 * G), 0.06 * G + enlarged);
}
