import { useEffect, useRef } from "react";
import { ColourCache, drawBackdrop, readColours, ribbonBand, type BackdropColours } from "./ribbon";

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
    // What the canvas holds in full; a frame with the same size and colours
    // paints only the ribbons' strip again.
    let drawn: { width: number; height: number; colours: BackdropColours } | null = null;

    const draw = (now: number) => {
      const dpr = window.devicePixelRatio || 1;
      const pw = Math.max(1, Math.round(width * dpr));
      const ph = Math.max(1, Math.round(height * dpr));
      if (canvas.width !== pw || canvas.height !== ph) {
        canvas.width = pw;
        canvas.height = ph;
        drawn = null;
      }
      ctx.setTransform(pw / Math.max(1, width), 0, 0, ph / Math.max(1, height), 0, 0);
      const c = colours.get(now);
      const same =
        drawn !== null &&
        drawn.width === width &&
        drawn.height === height &&
        drawn.colours.top === c.top &&
        drawn.colours.bottom === c.bottom &&
        drawn.colours.ribbon === c.ribbon;
      drawBackdrop(ctx, width, height, now / 1000, c, same ? ribbonBand(height) : undefined);
      drawn = { width, height, colours: c };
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
  return <canvas ref={ref} aria-hidden="true" data-testid="ribbon-backdrop" className="absolute inset-0 h-full w-full [will-change:transform]" />;
}
