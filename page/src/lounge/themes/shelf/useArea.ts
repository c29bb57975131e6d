// The size of an element, tracked while it changes; the given size until it
// has been measured (or where nothing can measure it).
import { useLayoutEffect, useState, type RefObject } from "react";

export interface Area {
  width: number;
  height: number;
  measured: boolean;
}

export function useArea(ref: RefObject<HTMLElement | null>, initial: { width: number; height: number }): Area {
  const [area, setArea] = useState<Area>({ ...initial, measured: false });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const read = () => {
      // Layout sizes, unaffected by any transform of an ancestor.
      const width = el.clientWidth;
      const height = el.clientHeight;
      if (width <= 0 || height <= 0) return;
      setArea((a) => (a.measured && a.width === width && a.height === height ? a : { width, height, measured: true }));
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
