import { useEffect, useRef } from "react";
import { ColourCache, drawBackdrop, readColours } from "./ribbon";

const prefersReducedMotion = () =>
  typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;

// A canvas filling its parent with the colour theme's gradient and three
// moving ribbons, redrawn every animation frame at the device pixel ratio.
// With reduced motion it is drawn once (again only when its size changes).
export function RibbonBackdrop() {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvas = ref.current;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx) return;
    const colours = new ColourCache(() => readColours());
    const reduced = prefersReducedMotion();
    let width = canvas.clientWidth;
    let height = canvas.clientHeight;
    let frame = 0;

    const draw = (now: number) => {
      const dpr = window.devicePixelRatio || 1;
      const pw = Math.max(1, Math.round(width * dpr));
      const ph = Math.max(1, Math.round(height * dpr));
      if (canvas.width !== pw || canvas.height !== ph) {
        canvas.width = pw;
        canvas.height = ph;
      }
      ctx.setTransform(pw / Math.max(1, width), 0, 0, ph / Math.max(1, height), 0, 0);
      drawBackdrop(ctx, width, height, now / 1000, colours.get(now));
    };
    const loop = (now: number) => {
      draw(now);
      frame = requestAnimationFrame(loop);
    };

    const observer =
      typeof ResizeObserver === "function"
        ? new ResizeObserver(() => {
            width = canvas.clientWidth;
            height = canvas.clientHeight;
            if (reduced) draw(performance.now());
          })
        : null;
    observer?.observe(canvas);
    if (reduced) draw(performance.now());
    else frame = requestAnimationFrame(loop);
    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
    };
  }, []);
  return <canvas ref={ref} aria-hidden="true" data-testid="ribbon-backdrop" className="absolute inset-0 h-full w-full" />;
}
