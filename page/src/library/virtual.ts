import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

export interface VisibleRange {
  // The rows of the window's band, counted from the block's top; `end` may
  // lie past the block's last row (the caller has as many as it has).
  start: number;
  end: number;
  // The rows on screen, without the margin.
  viewStart: number;
  viewEnd: number;
  width: number;
}

// The rows of a tall block that are on screen, plus `margin` pixels above and
// below, for a block scrolled by the window (or any scrolling ancestor).
// `rowHeight` gives the height of a row for the block's width. The band
// depends only on where the block stands and how wide it is, not on how many
// rows it holds: a new number of rows (a keystroke in the search) changes
// nothing here and lays nothing out, and the block's new height is measured
// with the next frame.
export function useVisibleRows(
  ref: RefObject<HTMLElement | null>,
  rowHeight: (width: number) => number,
  margin = 600,
): VisibleRange {
  const [range, setRange] = useState<VisibleRange>({ start: 0, end: 12, viewStart: 0, viewEnd: 12, width: 0 });
  const heightOf = useRef(rowHeight);
  const schedule = useRef<() => void>(() => {});
  useLayoutEffect(() => {
    if (heightOf.current === rowHeight) return;
    heightOf.current = rowHeight;
    schedule.current();
  }, [rowHeight]);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const rect = el.getBoundingClientRect();
      const width = rect.width;
      const h = Math.max(1, heightOf.current(width));
      const rowsIn = (top: number, bottom: number) => {
        const first = Math.max(0, Math.floor(top / h));
        return [first, Math.max(first, Math.ceil(bottom / h))] as const;
      };
      const [start, end] = rowsIn(-rect.top - margin, window.innerHeight - rect.top + margin);
      const [viewStart, viewEnd] = rowsIn(-rect.top, window.innerHeight - rect.top);
      setRange((r) =>
        r.start === start && r.end === end && r.viewStart === viewStart && r.viewEnd === viewEnd && r.width === width
          ? r
          : { start, end, viewStart, viewEnd, width },
      );
    };
    const later = () => {
      if (!frame) frame = requestAnimationFrame(measure);
    };
    schedule.current = later;
    measure();
    window.addEventListener("scroll", later, { capture: true, passive: true });
    window.addEventListener("resize", later);
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(later);
    ro?.observe(el);
    return () => {
      schedule.current = () => {};
      if (frame) cancelAnimationFrame(frame);
      window.removeEventListener("scroll", later, { capture: true });
      window.removeEventListener("resize", later);
      ro?.disconnect();
    };
  }, [ref, margin]);

  return range;
}

// The rows to draw for `items`: the whole band once `items` has been shown a
// frame, only the rows on screen in the render that brings new items (a
// keystroke in the search). The rows of the margin follow right after the
// frame that shows the new ones, so a new list costs its frame only what is
// seen.
export function useDrawnRows<T>(items: T, range: VisibleRange): { start: number; end: number } {
  const [filled, setFilled] = useState(items);
  const fresh = filled !== items;
  useEffect(() => {
    if (!fresh) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setFilled(items), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [fresh, items]);
  return fresh ? { start: range.viewStart, end: range.viewEnd } : { start: range.start, end: range.end };
}
