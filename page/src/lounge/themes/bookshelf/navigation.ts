// Moving the focus between books: along a shelf, and up or down to the book
// whose middle is nearest.
import { bookMiddle, SHELVES, type Flow } from "./geometry";

export type Direction = "up" | "down" | "left" | "right";

// The book a direction leads to from book i, or null when there is none.
export function neighbour(flow: Flow, i: number, direction: Direction): number | null {
  if (i < 0 || i >= flow.count) return null;
  const shelf = flow.shelfOf[i] ?? 0;
  const [start, end] = flow.shelves[shelf] ?? [0, 0];
  switch (direction) {
    case "left":
      return i > start ? i - 1 : null;
    case "right":
      return i + 1 < end ? i + 1 : null;
    case "up":
    case "down": {
      const target = shelf + (direction === "up" ? -1 : 1);
      if (target < 0 || target >= SHELVES) return null;
      return nearestOnShelf(flow, target, bookMiddle(flow, i));
    }
  }
}

// The book of a shelf whose middle is nearest to x (the first one on a tie),
// or null for an empty shelf.
export function nearestOnShelf(flow: Flow, shelf: number, x: number): number | null {
  const [start, end] = flow.shelves[shelf] ?? [0, 0];
  if (start >= end) return null;
  let lo = start;
  let hi = end;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (bookMiddle(flow, mid) < x) lo = mid + 1;
    else hi = mid;
  }
  if (lo >= end) return end - 1;
  if (lo === start) return start;
  return Math.abs(bookMiddle(flow, lo - 1) - x) <= Math.abs(bookMiddle(flow, lo) - x) ? lo - 1 : lo;
}
