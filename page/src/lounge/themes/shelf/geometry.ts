// Where everything of the game shelf stands: two shelves of game cases in
// columns, scrolled by whole columns. All sizes come from the view's area.

export const SHELVES = 2;
// The view's area before it has been measured.
export const INITIAL_AREA = { width: 1600, height: 720 } as const;
// How many columns beyond the visible ones on each side are drawn.
export const DRAW_MARGIN = 3;
// Wheel distance (px) that scrolls one column.
export const WHEEL_STEP = 100;

export interface ShelfGeometry {
  width: number;
  height: number;
  // Height of one shelf.
  shelf: number;
  headroom: number;
  // Height of a shelf's rail (the board the cases stand on).
  rail: number;
  caseHeight: number;
  caseWidth: number;
  columnWidth: number;
  // Left edge of the first column.
  firstLeft: number;
  // Columns that fit the view, and columns of the whole aisle.
  visible: number;
  columns: number;
  // Gap between a case's bottom and its rail's top.
  caseLift: number;
}

export function shelfGeometry(width: number, height: number, games: number): ShelfGeometry {
  const shelf = height / 2.2;
  const caseHeight = 0.78 * shelf;
  const caseWidth = (2 * caseHeight) / 3;
  const columnWidth = 1.14 * caseWidth;
  const firstLeft = 0.45 * caseWidth;
  const visible = Math.max(1, Math.floor((width - firstLeft) / columnWidth));
  const columns = Math.max(1, visible, Math.ceil(games / SHELVES));
  return {
    width,
    height,
    shelf,
    headroom: 0.2 * shelf,
    rail: 0.09 * shelf,
    caseHeight,
    caseWidth,
    columnWidth,
    firstLeft,
    visible,
    columns,
    caseLift: 0.014 * shelf,
  };
}

// Top of rail `i` (0 = the upper shelf), from the view's top.
export function railTop(g: ShelfGeometry, i: number): number {
  return g.headroom + (i + 1) * g.shelf - g.rail;
}

// Left edge of a column in the unscrolled strip.
export function columnLeft(g: ShelfGeometry, column: number): number {
  return g.firstLeft + column * g.columnWidth;
}

export interface Place {
  shelf: number;
  column: number;
}

// Game `index` stands on shelf floor(index / columns) in column index mod
// columns: the upper shelf fills first.
export function placeOf(index: number, columns: number): Place {
  return { shelf: Math.floor(index / columns), column: index % columns };
}

export function indexAt(place: Place, columns: number): number {
  return place.shelf * columns + place.column;
}

// The first visible column kept between 0 and columns - visible.
export function clampFirst(first: number, g: Pick<ShelfGeometry, "columns" | "visible">): number {
  return Math.min(Math.max(0, first), Math.max(0, g.columns - g.visible));
}

// The first visible column once `column` must be shown: a column left of the
// view comes to the first place, one right of it to the last place.
export function scrollToShow(first: number, column: number, g: Pick<ShelfGeometry, "columns" | "visible">): number {
  let next = first;
  if (column < first) next = column;
  else if (column >= first + g.visible) next = column - g.visible + 1;
  return clampFirst(next, g);
}

// Columns drawn for a scroll position, both ends included.
export function drawnColumns(first: number, g: Pick<ShelfGeometry, "columns" | "visible">): [number, number] {
  return [Math.max(0, first - DRAW_MARGIN), Math.min(g.columns - 1, first + g.visible - 1 + DRAW_MARGIN)];
}

// Game indexes standing in the drawn columns, in index order.
export function drawnIndexes(first: number, g: Pick<ShelfGeometry, "columns" | "visible">, games: number): number[] {
  const [from, to] = drawnColumns(first, g);
  const out: number[] = [];
  for (let shelf = 0; shelf < SHELVES; shelf++) {
    for (let c = from; c <= to; c++) {
      const i = shelf * g.columns + c;
      if (i < games) out.push(i);
    }
  }
  return out;
}

// Upright posts stand every 5 columns, centred in the gap between cases.
export const POST_EVERY = 5;

// Columns whose left gap holds a post, within the drawn range.
export function postColumns(from: number, to: number): number[] {
  const out: number[] = [];
  for (let c = Math.ceil(from / POST_EVERY) * POST_EVERY; c <= to + 1; c += POST_EVERY) out.push(c);
  return out;
}

// The gap between two neighbouring cases, and a post's width in it.
export function caseGap(g: ShelfGeometry): number {
  return g.columnWidth - g.caseWidth;
}

export function postWidth(g: ShelfGeometry): number {
  return Math.max(6, 0.55 * caseGap(g));
}

// Centre of the post before `column` (in the gap left of its case).
export function postCentre(g: ShelfGeometry, column: number): number {
  return columnLeft(g, column) - caseGap(g) / 2;
}

// The wheel accumulator: adds the larger delta (by size) and turns every
// whole 100 px into one column, keeping the remainder.
export function wheelColumns(accumulated: number, deltaX: number, deltaY: number): { columns: number; rest: number } {
  const delta = Math.abs(deltaX) > Math.abs(deltaY) ? deltaX : deltaY;
  const total = accumulated + delta;
  const columns = Math.trunc(total / WHEEL_STEP);
  return { columns, rest: total - columns * WHEEL_STEP };
}
