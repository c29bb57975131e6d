// The size of an element, tracked while it changes; the given size until it
// has been measured (or where nothing can measure it).
import { useLayoutEffect, useState, type RefObject } from "react";

export interface Area {
  width: number;
  height: number;
  measured: boolean;
  // Whole device pixels around the area (its layout box, without
  // transforms): how far its top lies below the pixel line above it, and the
  // height from that line to the first line at or below its bottom, in CSS px.
  above: number;
  span: number;
}

export function useArea(ref: RefObject<HTMLElement | null>, initial: { width: number; height: number }): Area {
  const [area, setArea] = useState<Area>({ ...initial, measured: false, above: 0, span: initial.height });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const read = () => {
      // Layout sizes, unaffected by any transform of an ancestor.
      const width = el.clientWidth;
      const height = el.clientHeight;
      if (width <= 0 || height <= 0) return;
      const ratio = window.devicePixelRatio || 1;
      const box = el.getBoundingClientRect();
      const top = box.top * ratio;
      const above = (top - Math.floor(top)) / ratio;
      const span = (Math.ceil(box.bottom * ratio) - Math.floor(top)) / ratio;
      setArea((a) =>
        a.measured && a.width === width && a.height === height && a.above === above && a.span === span
          ? a
          : { width, height, measured: true, above, span },
      );
    };
    read();
    const ro = new ResizeObserver(read);
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref]);
  return area;
}

// Whether the user asks for reduced motion.
export function prefersReducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}
