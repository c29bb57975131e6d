import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

export interface VisibleRange {
  // The rows of the window's band, counted from the block's top; `end` may
  // lie past the block's last row (the caller has as many as it has).
  start: number;
  end: number;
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
  const [range, setRange] = useState<VisibleRange>({ start: 0, end: 12, width: 0 });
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
      const viewTop = -rect.top - margin;
      const viewBottom = window.innerHeight - rect.top + margin;
      const start = Math.max(0, Math.floor(viewTop / h));
      const end = Math.max(start, Math.ceil(viewBottom / h));
      setRange((r) => (r.start === start && r.end === end && r.width === width ? r : { start, end, width }));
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
