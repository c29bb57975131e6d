// Moving the focus through a grid of covers laid out in rows of `columns`.
import type { LoungeAction } from "../../types";

export const COLUMN_WIDTH = 240;
export const INITIAL_COLUMNS = 6;

// max(3, round(width / 240)); 6 until the area is measured.
export function gridColumns(width: number | null | undefined): number {
  if (width == null || !(width > 0)) return INITIAL_COLUMNS;
  return Math.max(3, Math.round(width / COLUMN_WIDTH));
}

// The focus after a direction or back: left and right by one within the
// list; up one row when that row exists; down one row, or to the last game
// when none lies directly below; back to the first game. Other actions keep
// the focus.
export function gridMove(index: number, count: number, columns: number, action: LoungeAction): number {
  if (count <= 0) return 0;
  const i = Math.min(Math.max(0, index), count - 1);
  switch (action) {
    case "left":
      return Math.max(0, i - 1);
    case "right":
      return Math.min(count - 1, i + 1);
    case "up":
      return i - columns >= 0 ? i - columns : i;
    case "down":
      return i + columns < count ? i + columns : count - 1;
    case "back":
      return 0;
    default:
      return i;
  }
}

// The rows to draw for a scroll position: those in view and `overscan` more
// on each side.
export function visibleRows(
  scrollTop: number,
  viewHeight: number,
  rowHeight: number,
  rows: number,
  overscan = 2,
): { first: number; last: number } {
  if (rows <= 0 || !(rowHeight > 0)) return { first: 0, last: -1 };
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(rows - 1, Math.ceil((scrollTop + viewHeight) / rowHeight) + overscan);
  return { first, last };
}

// The scroll position that shows the row from `top` to `top + height` whole
// inside the view, moving as little as possible.
export function scrollToShow(scrollTop: number, viewHeight: number, top: number, height: number, margin: number): number {
  if (top - margin < scrollTop) return Math.max(0, top - margin);
  if (top + height + margin > scrollTop + viewHeight) return top + height + margin - viewHeight;
  return scrollTop;
}
