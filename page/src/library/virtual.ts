import { useEffect, useState, type RefObject } from "react";

export interface VisibleRange {
  start: number;
  end: number;
  width: number;
}

// The rows of a tall block that are on screen, plus `margin` pixels above and
// below, for a block scrolled by the window (or any scrolling ancestor).
// `layout` gives the number of rows and their height for the block's width.
export function useVisibleRows(
  ref: RefObject<HTMLElement | null>,
  layout: (width: number) => { rows: number; height: number },
  margin = 600,
): VisibleRange {
  const [range, setRange] = useState<VisibleRange>({ start: 0, end: 12, width: 0 });

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const rect = el.getBoundingClientRect();
      const width = rect.width;
      const { rows: rowCount, height } = layout(width);
      const h = Math.max(1, height);
      const viewTop = -rect.top - margin;
      const viewBottom = window.innerHeight - rect.top + margin;
      const start = Math.max(0, Math.min(rowCount, Math.floor(viewTop / h)));
      const end = Math.max(start, Math.min(rowCount, Math.ceil(viewBottom / h)));
      setRange((r) => (r.start === start && r.end === end && r.width === width ? r : { start, end, width }));
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(measure);
    };
    measure();
    window.addEventListener("scroll", schedule, { capture: true, passive: true });
    window.addEventListener("resize", schedule);
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(schedule);
    ro?.observe(el);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      window.removeEventListener("scroll", schedule, { capture: true });
      window.removeEventListener("resize", schedule);
      ro?.disconnect();
    };
  }, [ref, layout, margin]);

  return range;
}
