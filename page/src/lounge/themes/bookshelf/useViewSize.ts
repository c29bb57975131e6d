import { useEffect, useRef, useState, type RefObject } from "react";

export interface Size {
  width: number;
  height: number;
}

const canMeasure = () => typeof ResizeObserver !== "undefined";

// The content size of an element, following its resizes; `initial` until it
// has been measured (and for good where nothing can measure).
export function useViewSize<T extends HTMLElement>(initial: Size): [RefObject<T | null>, Size] {
  const [ref, size] = useMeasuredSize<T>(initial);
  return [ref, size ?? initial];
}

// The same, but null until the first measurement where the element can be
// measured; `fallback` where it cannot.
export function useMeasuredSize<T extends HTMLElement>(fallback: Size): [RefObject<T | null>, Size | null] {
  const ref = useRef<T>(null);
  const [size, setSize] = useState<Size | null>(() => (canMeasure() ? null : fallback));
  useEffect(() => {
    const el = ref.current;
    if (!el || !canMeasure()) return;
    const observer = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1]?.contentRect;
      if (!box || box.width <= 0 || box.height <= 0) return;
      setSize((old) =>
        old && old.width === box.width && old.height === box.height ? old : { width: box.width, height: box.height },
      );
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return [ref, size];
}
